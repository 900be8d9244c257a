#!/usr/bin/python3
"""A mail server for the delivery tests, on 127.0.0.1 and a free port (or
the one given).

It speaks plain SMTP, STARTTLS (or refuses it) or TLS from the start, offers
the login methods it is told to (LOGIN and PLAIN built in, CRAM-MD5 and
DIGEST-MD5 here) and writes each accepted mail as <n>.eml beside a <n>.json
that names the sender, the receivers, the login method used, the subject,
the text and the attachments, which Python's own MIME reader takes out of
the mail into <n>.parts/. With --log it notes there each connection
("connected") and each login tried ("auth <method>"). Prints
"READY <port>" once it listens and runs until it is killed.
"""
import argparse
import asyncio
import email
import email.policy
import hashlib
import hmac
import json
import os
import secrets
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, auth_mechanism

ALL_METHODS = {"LOGIN", "PLAIN", "CRAM-MD5", "DIGEST-MD5"}


def parse_digest(text):
    fields = {}
    for part in text.split(","):
        if "=" not in part:
            continue
        name, value = part.split("=", 1)
        value = value.strip()
        if value.startswith('"') and value.endswith('"'):
            value = value[1:-1].replace('\\"', '"').replace("\\\\", "\\")
        fields.setdefault(name.strip().lower(), value)
    return fields


def note(log, line):
    if log:
        with open(log, "a") as noted:
            noted.write(line + "\n")


class Handler:
    def __init__(self, user, password, out, log=None):
        self.user = user
        self.password = password
        self.out = out
        self.log = log
        self.count = 0

    def authenticator(self, server, session, envelope, mechanism, auth_data):
        note(self.log, "auth " + mechanism)
        ok = auth_data.login == self.user.encode() and auth_data.password == self.password.encode()
        if ok:
            session.torva_method = mechanism
        return AuthResult(success=ok, handled=False)

    @auth_mechanism("CRAM-MD5")
    async def auth_CRAM_MD5(self, server, args):
        note(self.log, "auth CRAM-MD5")
        challenge = "<%s@torva.test>" % secrets.token_hex(8)
        answer = await server.challenge_auth(challenge)
        if not isinstance(answer, bytes):
            return AuthResult(success=False, handled=True)
        user, _, digest = answer.decode(errors="replace").rpartition(" ")
        expected = hmac.new(self.password.encode(), challenge.encode(), hashlib.md5).hexdigest()
        ok = user == self.user and hmac.compare_digest(digest, expected)
        if ok:
            server.session.torva_method = "CRAM-MD5"
        return AuthResult(success=ok, handled=False)

    @auth_mechanism("DIGEST-MD5")
    async def auth_DIGEST_MD5(self, server, args):
        note(self.log, "auth DIGEST-MD5")
        nonce = secrets.token_hex(12)
        realm = "torva.test"
        answer = await server.challenge_auth(
            'realm="%s",nonce="%s",qop="auth",charset=utf-8,algorithm=md5-sess' % (realm, nonce))
        if not isinstance(answer, bytes):
            return AuthResult(success=False, handled=True)
        fields = parse_digest(answer.decode(errors="replace"))
        if fields.get("username") != self.user or fields.get("nonce") != nonce or \
                not fields.get("digest-uri", "").startswith("smtp/"):
            return AuthResult(success=False, handled=False)
        md5 = lambda data: hashlib.md5(data).digest()
        hexmd5 = lambda data: hashlib.md5(data).hexdigest()
        a1 = md5(("%s:%s:%s" % (self.user, fields.get("realm", ""), self.password)).encode()) + \
            (":%s:%s" % (nonce, fields.get("cnonce", ""))).encode()
        tail = ":%s:%s:%s:auth:" % (nonce, fields.get("nc", ""), fields.get("cnonce", ""))

        def response(a2):
            return hexmd5((hexmd5(a1) + tail + hexmd5(a2.encode())).encode())

        if not hmac.compare_digest(fields.get("response", ""), response("AUTHENTICATE:" + fields["digest-uri"])):
            return AuthResult(success=False, handled=False)
        final = await server.challenge_auth("rspauth=" + response(":" + fields["digest-uri"]))
        if not isinstance(final, bytes):
            return AuthResult(success=False, handled=True)
        server.session.torva_method = "DIGEST-MD5"
        return AuthResult(success=True)

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.out, str(self.count))
        with open(base + ".eml.part", "wb") as mail:
            mail.write(envelope.original_content or envelope.content)
        message = email.message_from_bytes(envelope.original_content or envelope.content,
                                           policy=email.policy.default)
        body = message.get_body(preferencelist=("plain",))
        names = []
        os.makedirs(base + ".parts", exist_ok=True)
        for part in message.iter_attachments():
            name = os.path.basename(part.get_filename() or "unnamed")
            names.append(name)
            with open(os.path.join(base + ".parts", name), "wb") as saved:
                saved.write(part.get_content())
        with open(base + ".json", "w") as meta:
            json.dump({"from": envelope.mail_from, "to": envelope.rcpt_tos,
                       "method": getattr(session, "torva_method", ""),
                       "subject": str(message["subject"]), "sender": str(message["from"]),
                       "body": body.get_content() if body else "", "attachments": names}, meta)
        os.rename(base + ".eml.part", base + ".eml")
        return "250 OK"


class RefusingStartTls(SMTP):
    async def smtp_STARTTLS(self, arg):
        await self.push("454 4.7.0 TLS not available")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["plain", "starttls", "refuse-starttls", "ssl"], required=True)
    parser.add_argument("--methods", default="LOGIN,PLAIN,CRAM-MD5,DIGEST-MD5")
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--out", required=True)
    parser.add_argument("--port", type=int, default=0, help="0: a free one")
    parser.add_argument("--log")
    args = parser.parse_args()

    context = None
    if args.mode != "plain":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    wanted = {m for m in args.methods.split(",") if m}
    handler = Handler(args.user, args.password, args.out, args.log)

    def factory():
        note(args.log, "connected")
        kind = RefusingStartTls if args.mode == "refuse-starttls" else SMTP
        return kind(handler,
                    hostname="torva.test",
                    tls_context=context if args.mode in ("starttls", "refuse-starttls") else None,
                    require_starttls=args.mode == "starttls",
                    auth_require_tls=args.mode == "starttls",
                    auth_exclude_mechanism=ALL_METHODS - wanted,
                    authenticator=handler.authenticator,
                    decode_data=False)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(
        factory, host="127.0.0.1", port=args.port, ssl=context if args.mode == "ssl" else None))
    print("READY %d" % server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    sys.exit(main())
