/*
 * Sends the plug-in's replies through the host's Respond and Redirect callbacks, with SUCCESS,
 * FAILURE or RELAY as the kind. The failure helpers return kFailed and the success and relay
 * helpers return 0, so a caller can return a helper's result directly. Helpers that take a
 * PageState fill in msgbase and the success, failure, relay, nodb or start page from it. The Bare
 * variants take only the api and pass the given target.
 */
#include "replies.h"

namespace om {
namespace {

constexpr char kSuccess[] = "SUCCESS";
constexpr char kFailure[] = "FAILURE";
constexpr char kRelay[] = "RELAY";
// This is the delay for success and failure responses, while relays pass 0 or the caller's delay.
constexpr int32_t kWaitForReader = -1;

}  // namespace

int32_t FailCode(const PageState& page, int32_t code) {
  page.api->Respond(page.api, kFailure, page.msgbase, code, nullptr, page.failure, kWaitForReader);
  return kFailed;
}

int32_t FailText(const PageState& page, const char* text, ReplyPage to) {
  // ReplyPage::Success sends the failure message to the success page, and any other value sends it
  // to the failure page.
  const char* target = to == ReplyPage::Success ? page.success : page.failure;
  page.api->Respond(page.api, kFailure, page.msgbase, 0, text, target, kWaitForReader);
  return kFailed;
}

int32_t FailLogin(const PageState& page, int32_t code) {
  // An empty start page falls back to the failure page.
  const char* target = page.start[0] != '\0' ? page.start : page.failure;
  page.api->Respond(page.api, kFailure, page.msgbase, code, nullptr, target, kWaitForReader);
  return kFailed;
}

int32_t FailBare(HostApi* api, int32_t code, const char* text) {
  api->Respond(api, kFailure, nullptr, code, text, nullptr, kWaitForReader);
  return kFailed;
}

int32_t FailToNoDbPage(const PageState& page) {
  page.api->Redirect(page.api, kFailure, page.nodb, 0);
  return kFailed;
}

int32_t FailRedirect(const PageState& page) {
  page.api->Redirect(page.api, kFailure, page.failure, 0);
  return kFailed;
}

int32_t SucceedText(const PageState& page, const char* text) {
  page.api->Respond(page.api, kSuccess, page.msgbase, 0, text, page.success, kWaitForReader);
  return 0;
}

int32_t SucceedRedirect(const PageState& page) { return SucceedRedirectTo(page, page.success); }

int32_t SucceedRedirectTo(const PageState& page, const char* url) {
  page.api->Redirect(page.api, kSuccess, url, 0);
  return 0;
}

int32_t SucceedRedirectBare(HostApi* api, const char* url) {
  api->Redirect(api, kSuccess, url, 0);
  return 0;
}

int32_t RelayBare(HostApi* api, const char* target) {
  api->Respond(api, kRelay, nullptr, 0, nullptr, target, 0);
  return 0;
}

int32_t Relay(const PageState& page, const char* text, int32_t delay) {
  // The target is the page's own URL, so the interim page returns to this plug-in.
  page.api->Respond(page.api, kRelay, page.relay, 0, text, page.api->PageUrl, delay);
  return 0;
}

int32_t RelayToNextStage(PageState& page, const char* text, int32_t delay) {
  Relay(page, text, delay);
  // The interim page brings the browser back to this page; the saved stage picks the next step.
  if (page.stage < INT32_MAX) ++page.stage;
  return 0;
}

}  // namespace om
