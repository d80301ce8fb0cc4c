# An SMTP peer for the mail tests on aiosmtpd: keeps each message's data exactly as
# received (after the server has undone the dot-stuffing) in OUT/N.eml and its
# envelope in OUT/N.env, written whole before the name appears. Optional STARTTLS
# or implicit TLS and a required login. Runs until killed.
import argparse
import os
import signal
import ssl
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Keep:
    def __init__(self, out):
        self.out = out
        self.count = 0
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
            base = os.path.join(self.out, str(self.count))
        with open(base + ".env.tmp", "w") as f:
            f.write(envelope.mail_from + "\n" + "\n".join(envelope.rcpt_tos) + "\n")
        os.rename(base + ".env.tmp", base + ".env")
        with open(base + ".tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".tmp", base + ".eml")
        return "250 Message accepted for delivery"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--security", choices=["none", "starttls", "tls"], default="none")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user")
    p.add_argument("--password")
    p.add_argument("--exclude", action="append", default=[],
                   help="a login method not to offer (PLAIN, LOGIN)")
    a = p.parse_args()

    kwargs = {"server_hostname": "peer.test"}
    ssl_context = None
    if a.security != "none":
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(a.cert, a.key)
        if a.security == "starttls":
            kwargs["tls_context"] = ctx
            kwargs["require_starttls"] = True
        else:
            ssl_context = ctx
    if a.user:
        def check(server, session, envelope, mechanism, auth_data):
            ok = (isinstance(auth_data, LoginPassword)
                  and auth_data.login == a.user.encode()
                  and auth_data.password == a.password.encode())
            # handled=False: the server itself answers a refusal with 535.
            return AuthResult(success=ok, handled=False)
        kwargs["authenticator"] = check
        kwargs["auth_required"] = True
        # aiosmtpd counts only STARTTLS as encrypted; implicit TLS is too.
        kwargs["auth_require_tls"] = a.security == "starttls"
        if a.exclude:
            kwargs["auth_exclude_mechanism"] = a.exclude

    controller = Controller(Keep(a.out), hostname="127.0.0.1", port=a.port,
                            ssl_context=ssl_context, **kwargs)
    controller.start()
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    done.wait()
    controller.stop()


if __name__ == "__main__":
    main()
