"""An SMTP server on 127.0.0.1 that holds the first message's DATA and keeps the rest.

usage: smtp_hold.py DIR  -- writes the port to DIR/port, touches DIR/holding when the
first DATA arrives (and never answers it), writes each later message to DIR/mail-N.eml.
Runs until it is killed.
"""
import asyncio
import os
import socket
import sys
import time

from aiosmtpd.controller import Controller

DIR = sys.argv[1]


class Handler:
    def __init__(self):
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        if self.count == 1:
            open(os.path.join(DIR, "holding"), "w").close()
            await asyncio.sleep(3600)
        with open(os.path.join(DIR, "mail-%d.eml" % self.count), "wb") as f:
            f.write(envelope.content)
        return "250 OK"


probe = socket.socket()
probe.bind(("127.0.0.1", 0))
port = probe.getsockname()[1]
probe.close()
controller = Controller(Handler(), hostname="127.0.0.1", port=port)
controller.start()
with open(os.path.join(DIR, "port.tmp"), "w") as f:
    f.write(str(port))
os.rename(os.path.join(DIR, "port.tmp"), os.path.join(DIR, "port"))
while True:
    time.sleep(1)
