# A TLS listener on 127.0.0.1 with the self-signed certificate it is given:
# prints its port, then "received N" when a peer sent N bytes inside TLS, or
# "refused" when no TLS session came about.
import socket
import ssl
import sys

context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(1)
print(server.getsockname()[1], flush=True)
server.settimeout(60)
client, _ = server.accept()
client.settimeout(20)
try:
    session = context.wrap_socket(client, server_side=True)
    print("received", len(session.recv(65536)), flush=True)
except (ssl.SSLError, OSError):
    print("refused", flush=True)
