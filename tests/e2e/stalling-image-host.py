# A data server from published files whose image host takes every request and never answers.
# Usage: stalling-image-host.py SITE_DIR REQUEST_LOG (serves 127.0.0.1:8686)
import http.server, os, sys, threading

root, log = sys.argv[1], open(sys.argv[2], "a", buffering=1)

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        log.write("GET " + self.path + "\n")
        if self.path.startswith("/Image/"):
            threading.Event().wait()  # never answers
        try:
            with open(os.path.join(root, self.path.lstrip("/")), "rb") as f:
                body = f.read()
        except OSError:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass

class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

Server(("127.0.0.1", 8686), Handler).serve_forever()
