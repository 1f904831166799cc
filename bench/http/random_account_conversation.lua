-- wrk: the GetInfo conversation of account_conversation.lua for a random account of a
-- generated site (omserver init-db --demo --accounts N) in each conversation, drawn from 1..N
-- without the restricted ones (n % 100 = 0), whose GetInfo is refused. Every login cookie
-- follows from n as the generator made it: OMV 1000000 + n, OMI (cid) 100 + n, OMD the default
-- player 4 * cid, CHAR its name "P" and its chid in 8 digits. N is the script's argument or
-- OM_BENCH_ACCOUNTS:
--   wrk -t2 -c2 -d10s -s bench/http/random_account_conversation.lua URL/OMAccount -- 1000000
local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
dofile(here .. "account_conversation.lua")

local accounts = tonumber(os.getenv("OM_BENCH_ACCOUNTS") or "")

init = function(args)
  accounts = tonumber(args[1] or "") or accounts
  if not accounts or accounts < 1 then
    error("the number of accounts: wrk ... -- N, or OM_BENCH_ACCOUNTS=N")
  end
  math.randomseed(os.time() * 1000 + (thread_number or 0))
end

conversation_login = function()
  local n
  repeat n = math.random(1, accounts) until n % 100 ~= 0
  local cid = 100 + n
  local chid = 4 * cid
  return string.format("OMV=%d; OMI=%d; OMD=%d; CHAR=P%08d", 1000000 + n, cid, chid, chid)
end
