-- wrk: the first request of an OMAccount GetInfo conversation, over and over, from a browser
-- that never keeps a cookie: every request opens a new session that is never finished (the
-- flood of abandoned conversations of scripts/bench.sh).
wrk.method = "POST"
wrk.body = "success=/s.htm&failure=/f.htm&msgbase=m&relay=/r.htm&action=GetInfo"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.headers["Cookie"] = "OMV=1001; OMI=1; OMD=1; CHAR=Fox"
