"""A mail server for the mail tests (Debian's python3-aiosmtpd): it takes every mail and
writes it to a directory, one JSON file each: the envelope's sender and recipients, the
message's header fields as they arrived, its subject and body decoded by Python's own mail
reader, and the whole message as it arrived.

    python3 smtp_sink.py DIR [--port N] [--refuse N] [--delay SECONDS] [--login USER:PASSWORD]

It prints the port it listens on (on 127.0.0.1; port 0 takes a free one) once it answers,
and runs until SIGTERM. --refuse answers the first N mails' text with 451 (try later);
--delay waits that long before taking each mail's text; --login asks every client to log in
with that user and password (over plain text: it listens on the loopback address only).
"""
import argparse
import asyncio
import email
import json
import logging
import os
import signal
import socket
import sys
import warnings

from email import policy
from email.header import decode_header, make_header

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Sink:
    def __init__(self, directory, refuse, delay):
        self.directory = directory
        self.refuse = refuse
        self.delay = delay
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        if self.refuse > 0:
            self.refuse -= 1
            return "451 4.3.0 Mailbox busy, try again later"
        if self.delay > 0:
            await asyncio.sleep(self.delay)
        self.count += 1
        name = "%d-%06d" % (os.getpid(), self.count)
        message = email.message_from_bytes(envelope.original_content, policy=policy.compat32)
        body = message.get_payload(decode=True) or b""
        record = {
            "from": envelope.mail_from,
            "to": envelope.rcpt_tos,
            "headers": [[field, str(value)] for field, value in message.items()],
            "subject": str(make_header(decode_header(message.get("Subject", "")))),
            "body": body.decode(message.get_content_charset() or "ascii", "replace"),
            "raw": envelope.original_content.decode("latin-1"),
        }
        partial = os.path.join(self.directory, name + ".part")
        with open(partial, "w") as out:
            json.dump(record, out)
        os.rename(partial, os.path.join(self.directory, name + ".json"))
        return "250 2.0.0 Queued as " + name


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("directory")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--refuse", type=int, default=0)
    parser.add_argument("--delay", type=float, default=0)
    parser.add_argument("--login", default="")
    args = parser.parse_args()

    port = args.port
    if port == 0:
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]

    # Logging in over plain text is what the tests mean to do; aiosmtpd would warn of it.
    warnings.simplefilter("ignore")
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    options = {}
    if args.login:
        user, password = args.login.split(":", 1)

        def authenticator(server, session, envelope, mechanism, data):
            ok = isinstance(data, LoginPassword) and data.login == user.encode() and data.password == password.encode()
            return AuthResult(success=ok, handled=False)

        options = {"authenticator": authenticator, "auth_required": True, "auth_require_tls": False}

    controller = Controller(Sink(args.directory, args.refuse, args.delay), hostname="127.0.0.1", port=port, **options)
    controller.start()
    print(port, flush=True)
    signal.sigwait({signal.SIGTERM, signal.SIGINT})
    controller.stop()


if __name__ == "__main__":
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    sys.exit(main())
