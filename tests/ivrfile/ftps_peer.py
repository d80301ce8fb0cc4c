# An FTP server on 127.0.0.1 that requires explicit TLS (AUTH TLS, PROT P) and lets
# anonymous read ROOT: ftps_peer.py PORT ROOT CERT.pem KEY.pem
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import TLS_FTPHandler
from pyftpdlib.servers import FTPServer

port, root, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
authorizer = DummyAuthorizer()
authorizer.add_anonymous(root)
TLS_FTPHandler.certfile = cert
TLS_FTPHandler.keyfile = key
TLS_FTPHandler.authorizer = authorizer
TLS_FTPHandler.tls_control_required = True
TLS_FTPHandler.tls_data_required = True
# Clients resume the control connection's TLS session on the data connection (curl
# does), which OpenSSL refuses without a session id context.
TLS_FTPHandler.get_ssl_context().set_session_id(b"ftps-peer")
FTPServer(("127.0.0.1", port), TLS_FTPHandler).serve_forever()
