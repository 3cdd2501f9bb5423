"""A cart-management service for tests: SOAP 1.2 over HTTP on 127.0.0.1.

Prints its port as the first line of its output. Every POST is parsed and
recorded; the answer depends on the mode:
  true     <OpResponse><OpResult>true</OpResult></OpResponse>, or for
           TestWebService the result text set through the control
  fault    a SOAP 1.2 Receiver fault with HTTP 500, as WCF sends it
  http500  a bare HTTP 500 without an envelope
  hang     reads the request and never answers
  hold     keeps each request until the mode changes, then answers as the
           new mode says
  drop     reads the request and closes the connection without an answer
  notsoap  HTTP 200 with an HTML page
  huge     HTTP 200 with 2 MiB of text and no Content-Length
A request that is not a SOAP 1.2 envelope is recorded as malformed and
answered 400 (415 for a Content-Type other than application/soap+xml).

Control:
  GET /control/mode?m=MODE[&result=TEXT][&delay=SECONDS][&clear=1]
                          (clear forgets the requests recorded so far)
  GET /control/received   one line per request, oldest first, each the
                          record's fields as a percent-encoded query string
"""

import sys
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ET
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape

SOAP = "http://www.w3.org/2003/05/soap-envelope"
WSA = "http://www.w3.org/2005/08/addressing"
FAULT_REASON = "The cart store is not available."
MAX_BODY = 4 * 1024 * 1024

lock = threading.Lock()
changed = threading.Condition(lock)
state = {"mode": "true", "result": "", "delay": 0.0}
records = []
active = 0
stopping = threading.Event()


def split(tag):
    """'{ns}name' -> (ns, name)."""
    if tag.startswith("{"):
        ns, _, name = tag[1:].partition("}")
        return ns, name
    return "", tag


def must_understand(element):
    return element is not None and element.get("{%s}mustUnderstand" % SOAP) in ("1", "true")


def parse(body):
    """The fields of one request, or None when it is not a SOAP 1.2 call."""
    try:
        root = ET.fromstring(body)
    except ET.ParseError:
        return None
    if root.tag != "{%s}Envelope" % SOAP:
        return None
    header = root.find("{%s}Header" % SOAP)
    soap_body = root.find("{%s}Body" % SOAP)
    if header is None or soap_body is None or len(soap_body) != 1:
        return None
    operation = soap_body[0]
    ns, name = split(operation.tag)
    record = {"operation": name, "operationNamespace": ns, "parameter": "", "text": ""}
    if len(operation) > 0:
        record["parameter"] = split(operation[0].tag)[1]
        record["parameterNamespace"] = split(operation[0].tag)[0]
        record["text"] = operation[0].text or ""
    for field in ("Action", "To", "MessageID"):
        element = header.find("{%s}%s" % (WSA, field))
        record[field[0].lower() + field[1:]] = "" if element is None else (element.text or "")
    record["actionMustUnderstand"] = "1" if must_understand(header.find("{%s}Action" % WSA)) else "0"
    record["toMustUnderstand"] = "1" if must_understand(header.find("{%s}To" % WSA)) else "0"
    reply_to = header.find("{%s}ReplyTo/{%s}Address" % (WSA, WSA))
    record["replyTo"] = "" if reply_to is None else (reply_to.text or "")
    return record


def envelope(body):
    return ('<s:Envelope xmlns:s="%s" xmlns:a="%s"><s:Header/><s:Body>%s</s:Body></s:Envelope>'
            % (SOAP, WSA, body)).encode("utf-8")


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send(self, code, body=b"", content_type="application/soap+xml; charset=utf-8"):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        if url.path == "/control/mode":
            with lock:
                if "m" in query:
                    state["mode"] = query["m"][0]
                if "result" in query:
                    state["result"] = query["result"][0]
                if "delay" in query:
                    state["delay"] = float(query["delay"][0])
                if "clear" in query:
                    records.clear()
                changed.notify_all()
            self.send(200, b"ok\n", "text/plain")
        elif url.path == "/control/received":
            with lock:
                lines = [urllib.parse.urlencode(r, quote_via=urllib.parse.quote) + "\n" for r in records]
            self.send(200, "".join(lines).encode("utf-8"), "text/plain; charset=utf-8")
        else:
            self.send(404, b"", "text/plain")

    def do_POST(self):
        global active
        with lock:
            # Another request still under way when this one arrives: the
            # client let two calls overlap.
            overlap = active > 0
            active += 1
            mode, result, delay = state["mode"], state["result"], state["delay"]
        try:
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(min(length, MAX_BODY))
            content_type = self.headers.get("Content-Type", "")
            record = parse(body)
            if record is None or not content_type.startswith("application/soap+xml"):
                record = record or {}
                record["malformed"] = "1"
            else:
                record["malformed"] = "0"
            record["contentType"] = content_type
            record["overlap"] = "1" if overlap else "0"
            with lock:
                records.append(record)
                while mode == "hold" and not stopping.is_set():
                    changed.wait(0.5)
                    mode = state["mode"]
            if record["malformed"] == "1":
                code = 415 if "operation" in record else 400
                answer = (code, b"", "text/plain")
            elif mode == "hang":
                answer = None
            elif mode == "drop":
                answer = "drop"
            elif mode == "fault":
                answer = (500, envelope(
                    '<s:Fault><s:Code><s:Value>s:Receiver</s:Value></s:Code>'
                    '<s:Reason><s:Text xml:lang="en-US">%s</s:Text></s:Reason></s:Fault>' % escape(FAULT_REASON)))
            elif mode == "http500":
                answer = (500, b"<html><body>Server Error</body></html>", "text/html")
            elif mode == "notsoap":
                answer = (200, b"<html><body>Welcome</body></html>", "text/html")
            elif mode == "huge":
                answer = "huge"
            else:
                op = record["operation"]
                value = result if op == "TestWebService" else "true"
                answer = (200, envelope('<%sResponse xmlns="%s"><%sResult>%s</%sResult></%sResponse>' % (
                    op, escape(record["operationNamespace"], {'"': "&quot;"}), op, escape(value), op, op)))
            if delay > 0:
                time.sleep(delay)
        finally:
            # Counted out before the answer leaves: once the client has it,
            # its next call must find nothing under way.
            with lock:
                active -= 1
        if answer is None:
            stopping.wait()
            return
        if answer == "drop":
            self.close_connection = True
            return
        if answer == "huge":
            # Ends with the connection, so only the client's own cap stops it.
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.end_headers()
            chunk = b"x" * 65536
            try:
                for _ in range(32):
                    self.wfile.write(chunk)
            except (BrokenPipeError, ConnectionResetError):
                pass  # the client stopped reading, as it should
            return
        try:
            self.send(*answer)
        except (BrokenPipeError, ConnectionResetError):
            pass  # a held request whose client gave up meanwhile


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
