"""A stand-in for the Home Assistant Supervisor, on a free loopback port: it
answers an app's GET /services/mqtt as the Supervisor does, to the app's
token alone (400 while there is no service: `service` None), and keeps the
requests it had."""
import json
import threading
from http.server import BaseHTTPRequestHandler, HTTPServer


class Supervisor(HTTPServer):
    def __init__(self, token, service):
        self.token, self.service, self.asked = token, service, []
        supervisor = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                supervisor.asked.append((self.path, self.headers.get("Authorization")))
                if self.headers.get("Authorization") != "Bearer %s" % supervisor.token or self.path != "/services/mqtt":
                    self.send_response(401)
                    self.end_headers()
                    return
                if supervisor.service is None:
                    self.send_response(400)
                    self.end_headers()
                    return
                body = json.dumps({"result": "ok", "data": supervisor.service}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        super().__init__(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.server_port
