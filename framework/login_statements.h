// The SQL text the framework sends itself: the confirmation of the login cookies' pair on a
// connection a page plug-in opened (VerifyLogin, under the plug-in's tag). Plain constants
// only: the stand-in host's query test formats and runs this same text.
#ifndef OM_FRAMEWORK_LOGIN_STATEMENTS_H
#define OM_FRAMEWORK_LOGIN_STATEMENTS_H

namespace om {

inline constexpr char kVerifyLoginQuery[] =
    "select lv.cid, lv.value from loginvalue lv (NOLOCK), login l (NOLOCK) where lv.cid=%ld and l.cid = lv.cid "
    "and l.status = 'A' and lv.value=%ld ";

}  // namespace om

#endif  // OM_FRAMEWORK_LOGIN_STATEMENTS_H
