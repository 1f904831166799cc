-- wrk: OMAccount GetInfo as a two-request conversation per session: the relay, then the work
-- request with the session cookie the relay set, for Alice of the demo service. One
-- connection per wrk thread (-tN -cN), so each thread's requests alternate on one connection.
-- A script that dofiles this one may replace conversation_login (the login cookies of each
-- new conversation), as random_account_conversation.lua does.
local form = "success=/s.htm&failure=/f.htm&msgbase=m&relay=/r.htm&action=GetInfo"
local login = nil  -- the login cookies of the conversation under way
local session = nil
local site = nil  -- the server's OMSITE cookie: once the browser has it, only the session cookie is set
relays, works, others = 0, 0, 0

conversation_login = function()
  return "OMV=1001; OMI=1; OMD=1; CHAR=Fox"
end

local threads = {}
setup = function(thread)
  table.insert(threads, thread)
  thread:set("thread_number", #threads)
end

request = function()
  local headers = {["Content-Type"] = "application/x-www-form-urlencoded"}
  if not session then login = conversation_login() end
  local cookies = login
  if site then cookies = cookies .. "; OMSITE=" .. site end
  if session then
    headers["Cookie"] = cookies .. "; OMACCOUNTSESSIONTAG=" .. session
    return wrk.format("POST", "/OMAccount", headers, "")
  end
  headers["Cookie"] = cookies
  return wrk.format("POST", "/OMAccount", headers, form)
end

response = function(status, headers, body)
  if session then
    session = nil  -- the conversation is over; the next request starts a new one
    if status == 302 then works = works + 1 else others = others + 1 end
    return
  end
  local cookie = headers["Set-Cookie"] or ""
  site = site or cookie:match("OMSITE=([^;]*)")
  session = cookie:match("OMACCOUNTSESSIONTAG=([^;]*)")
  if session then relays = relays + 1 else others = others + 1 end
end

done = function(summary, latency, requests)
  io.write(string.format("conversations: %.0f per second (%d requests)\n",
                         summary.requests / 2 / (summary.duration / 1e6), summary.requests))
  local done_relays, done_works, done_others = 0, 0, 0
  for _, thread in ipairs(threads) do
    done_relays = done_relays + thread:get("relays")
    done_works = done_works + thread:get("works")
    done_others = done_others + thread:get("others")
  end
  io.write(string.format("replies: %d relays, %d work requests answered 302, %d others\n",
                         done_relays, done_works, done_others))
end
