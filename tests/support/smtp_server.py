"""A mail server for tests: SMTP (aiosmtpd) on 127.0.0.1.

Prints "SMTP_PORT CONTROL_PORT" as the first line of its output. Every mail
it takes is recorded: the envelope sender, each RCPT TO, whether it came
inside TLS and the DATA bytes as they came (only the transparency dots
removed). How it answers depends on
the mode:
  accept       takes every mail
  refuse-mail  550 to MAIL FROM
  refuse-rcpt  550 to every RCPT TO
  refuse-data  554 once the message has come
  hang         takes the TCP connection and never says a word
  stall        greets and takes the message, then never answers it
  slow-noquit  takes the message after a second and a half, then never
               answers QUIT
  auth         offers AUTH without TLS and records every attempt (refused)
  tls          offers STARTTLS with a self-signed certificate (refused
               without openssl)

Control (a plain TCP port, one line in, the answer, then closed):
  mode NAME    -> "ok"
  refuse ADDR  -> "ok"; from then on 550 to RCPT TO:<ADDR>, in every mode
  received     -> one line per mail: from=HEX rcpt=HEX ... tls=0|1 data=HEX
  auth         -> one line per AUTH attempt: its mechanism
  stalled      -> how many messages mode stall holds (or held) unanswered
"""

import asyncio
import logging
import os
import ssl
import subprocess
import sys
import tempfile

from aiosmtpd.smtp import SMTP, AuthResult

logging.getLogger("mail.log").setLevel(logging.CRITICAL)

MODES = ("accept", "refuse-mail", "refuse-rcpt", "refuse-data", "hang", "auth", "tls", "stall", "slow-noquit")
state = {"mode": "accept", "stalled": 0}
refused = set()
mails = []
auth_attempts = []


class Handler:
    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if state["mode"] == "refuse-mail":
            return "550 5.7.1 Sender refused"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if state["mode"] == "refuse-rcpt" or address in refused:
            return "550 5.1.1 Recipient refused"
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if state["mode"] == "refuse-data":
            return "554 5.6.0 Message refused"
        if state["mode"] == "stall":
            state["stalled"] += 1
            await asyncio.Event().wait()
        if state["mode"] == "slow-noquit":
            await asyncio.sleep(1.5)
        mails.append((envelope.mail_from or "", list(envelope.rcpt_tos), session.ssl is not None,
                      bytes(envelope.original_content)))
        return "250 OK"


def authenticator(server, session, envelope, mechanism, auth_data):
    auth_attempts.append(mechanism)
    return AuthResult(success=False, handled=False)


class NoQuit(SMTP):
    async def smtp_QUIT(self, arg):
        await asyncio.Event().wait()


class Hang(asyncio.Protocol):
    def connection_made(self, transport):
        self.transport = transport  # held open, never answered


def make_tls_context():
    """A context with a fresh self-signed certificate, or None without openssl."""
    folder = tempfile.mkdtemp(prefix="smtp_server_")
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    try:
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                        "/CN=127.0.0.1", "-keyout", key, "-out", cert], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(cert, key)
        return context
    except (OSError, subprocess.CalledProcessError, ssl.SSLError):
        return None
    finally:
        for name in (cert, key):
            if os.path.exists(name):
                os.remove(name)
        os.rmdir(folder)


tls = {}


def make_protocol():
    mode = state["mode"]
    if mode == "hang":
        return Hang()
    options = {"hostname": "mail.test", "decode_data": False}
    if mode == "auth":
        options.update(authenticator=authenticator, auth_require_tls=False)
    if mode == "tls":
        options.update(tls_context=tls["context"])
    if mode == "slow-noquit":
        return NoQuit(Handler(), **options)
    return SMTP(Handler(), **options)


async def control(reader, writer):
    line = (await reader.readline()).decode("ascii", "replace").strip()
    words = line.split()
    answer = "error\n"
    if len(words) == 2 and words[0] == "mode" and words[1] in MODES:
        if words[1] == "tls" and tls.get("context") is None:  # made on first use: it takes a moment
            tls["context"] = make_tls_context()
        if words[1] != "tls" or tls["context"] is not None:
            state["mode"] = words[1]
            answer = "ok\n"
    elif len(words) == 2 and words[0] == "refuse":
        refused.add(words[1])
        answer = "ok\n"
    elif line == "stalled":
        answer = "%d\n" % state["stalled"]
    elif line == "received":
        answer = "".join("from=%s %s tls=%d data=%s\n" % (sender.encode().hex(),
                                                         " ".join("rcpt=" + r.encode().hex() for r in rcpts),
                                                         secure, data.hex())
                         for sender, rcpts, secure, data in mails)
    elif line == "auth":
        answer = "".join(mechanism + "\n" for mechanism in auth_attempts)
    writer.write(answer.encode())
    await writer.drain()
    writer.close()


async def main():
    loop = asyncio.get_running_loop()
    smtp = await loop.create_server(make_protocol, "127.0.0.1", 0)
    ctl = await asyncio.start_server(control, "127.0.0.1", 0)
    print(smtp.sockets[0].getsockname()[1], ctl.sockets[0].getsockname()[1], flush=True)
    await asyncio.Event().wait()


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
