// One SOAP 1.2 call with WS-Addressing, as the service's WSHttpBinding
// expects it: the envelope, the HTTP POST and the reading of the answer.

#include <curl/curl.h>

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QUuid>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "platform/cartproxy/cartproxy_internal.hpp"
#include "platform/curl/curl_transfer.hpp"

namespace cartproxy_detail {
namespace {

// SOAP 1.2 envelope namespace; the answer reader compares element namespaces against it, so a SOAP
// 1.1 envelope is refused.
constexpr auto kSoapNs = u"http://www.w3.org/2003/05/soap-envelope";
constexpr auto kAddressingNs = u"http://www.w3.org/2005/08/addressing";
// The WS-Addressing anonymous address: the answer is expected back on the same HTTP exchange.
constexpr auto kAnonymous = u"http://www.w3.org/2005/08/addressing/anonymous";
// Enough for any status line; longer ones are cut.
constexpr std::size_t kMaxStatusLine = 256;

// Turns UTF-8 views into QString; used for texts already known to be valid, such as names from the
// settings and the action.
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The line as XML text, or the reason it cannot be one: XML 1.0 carries
// neither bytes that are not UTF-8 nor most control characters.
bool ToXmlText(std::string_view line, QString& text, std::string& problem) {
    // A stateless decoder treats each call as the whole input, so an incomplete UTF-8 sequence at
    // the end counts as an error instead of being held back.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    text = decoder.decode(QByteArrayView(line.data(), static_cast<qsizetype>(line.size())));
    if (decoder.hasError()) {
        problem = "the text is not valid UTF-8";
        return false;
    }
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Tab, line feed and carriage return are the only controls below 0x20 that XML 1.0 allows,
        // and U+FFFE and U+FFFF are not XML characters. Surrogate pairs from the decoder pass as
        // valid.
        if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0xFFFE || u == 0xFFFF) {
            char code[8];
            // For example, a byte 0x01 gives "U+0001".
            std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(u));
            problem = std::string("the text holds the character U+") + code + ", which XML cannot carry";
            return false;
        }
    }
    return true;
}

// A parser turns a bare carriage return into a line feed; a character
// reference keeps it, so the line arrives as it was sent.
void WriteText(QXmlStreamWriter& xml, const QString& text) {
    qsizetype from = 0;
    // For example, "a\rb" is written as "a", then the reference &#13;, then "b".
    for (qsizetype cr = text.indexOf(u'\r'); cr >= 0; cr = text.indexOf(u'\r', from)) {
        xml.writeCharacters(text.mid(from, cr - from));
        xml.writeEntityReference(QStringLiteral("#13"));
        from = cr + 1;
    }
    xml.writeCharacters(text.mid(from));
}

// Builds the request envelope. The WS-Addressing header carries the Action, a fresh MessageID per
// call, an anonymous ReplyTo and the To address, and the body holds the operation element with at
// most one parameter.
QByteArray Envelope(const ServiceCall& call, const QString& action, const QString& text) {
    QByteArray out;
    QXmlStreamWriter xml(&out);
    // Both prefixes are declared before the root element, so they are declared on Envelope and
    // every later element reuses them.
    xml.writeNamespace(QString::fromUtf16(kSoapNs), QStringLiteral("s"));
    xml.writeNamespace(QString::fromUtf16(kAddressingNs), QStringLiteral("a"));
    xml.writeStartElement(QString::fromUtf16(kSoapNs), QStringLiteral("Envelope"));
    xml.writeStartElement(QString::fromUtf16(kSoapNs), QStringLiteral("Header"));
    // mustUnderstand="1" on Action and To, so the service must handle these headers or fault.
    xml.writeStartElement(QString::fromUtf16(kAddressingNs), QStringLiteral("Action"));
    xml.writeAttribute(QString::fromUtf16(kSoapNs), QStringLiteral("mustUnderstand"), QStringLiteral("1"));
    xml.writeCharacters(action);
    xml.writeEndElement();
    xml.writeTextElement(QString::fromUtf16(kAddressingNs), QStringLiteral("MessageID"),
                         QStringLiteral("urn:uuid:") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    xml.writeStartElement(QString::fromUtf16(kAddressingNs), QStringLiteral("ReplyTo"));
    xml.writeTextElement(QString::fromUtf16(kAddressingNs), QStringLiteral("Address"), QString::fromUtf16(kAnonymous));
    xml.writeEndElement();
    xml.writeStartElement(QString::fromUtf16(kAddressingNs), QStringLiteral("To"));
    xml.writeAttribute(QString::fromUtf16(kSoapNs), QStringLiteral("mustUnderstand"), QStringLiteral("1"));
    // To carries the address without user name and password, so the credentials go only into the
    // URL curl uses and never into the message text.
    xml.writeCharacters(Q(call.shownAddress));
    xml.writeEndElement();
    xml.writeEndElement();  // Header
    xml.writeStartElement(QString::fromUtf16(kSoapNs), QStringLiteral("Body"));
    // The operation declares the service namespace as its default one, so it
    // and its parameter carry no prefix, as the service's own clients write them.
    xml.writeStartElement(Q(call.operation));
    // Declared on the operation element right after its start tag, so the parameter written inside
    // it falls in the same default namespace.
    xml.writeDefaultNamespace(Q(call.settings.serviceNamespace));
    // Operations without a parameter, such as TestWebService, get an empty operation element.
    if (!call.parameter.empty()) {
        xml.writeStartElement(Q(call.parameter));
        WriteText(xml, text);
        xml.writeEndElement();
    }
    xml.writeEndElement();  // operation
    xml.writeEndElement();  // Body
    xml.writeEndElement();  // Envelope
    return out;
}

enum class AnswerKind { Response, Fault, Other };

// The outcome of reading an answer. problem is set only for Other, and result only when hasResult
// is true.
struct Answer {
    AnswerKind kind = AnswerKind::Other;
    std::string faultCode, faultReason;
    bool hasResult = false;
    std::string result;
    std::string problem;  // why an Other answer is not the expected one
};

// Reads the children of a SOAP 1.2 Fault. Each Value directly in Code replaces faultCode, so the
// last one counts, while Reason keeps only its first Text. Other elements are skipped whole.
void ReadFault(QXmlStreamReader& xml, Answer& answer) {
    answer.kind = AnswerKind::Fault;
    while (xml.readNextStartElement()) {
        const bool code = xml.name() == u"Code", reason = xml.name() == u"Reason";
        if (xml.namespaceUri() != kSoapNs || (!code && !reason)) {
            xml.skipCurrentElement();
            continue;
        }
        while (xml.readNextStartElement()) {
            const bool soap = xml.namespaceUri() == kSoapNs;
            if (soap && code && xml.name() == u"Value")
                answer.faultCode = xml.readElementText().toStdString();
            else if (soap && reason && xml.name() == u"Text" && answer.faultReason.empty())
                answer.faultReason = xml.readElementText().toStdString();
            else
                xml.skipCurrentElement();
        }
    }
}

// Reads only the first child of Body. A Fault and an <operation>Response must each be in their own
// namespace. For a Response, only the first <operation>Result in the service namespace is kept.
void ReadBody(QXmlStreamReader& xml, const ServiceCall& call, Answer& answer) {
    if (!xml.readNextStartElement()) {
        answer.problem = "the SOAP body is empty";
        return;
    }
    const QString response = Q(call.operation) + QStringLiteral("Response");
    const QString resultName = Q(call.operation) + QStringLiteral("Result");
    const QString ns = Q(call.settings.serviceNamespace);
    if (xml.name() == u"Fault" && xml.namespaceUri() == kSoapNs) {
        ReadFault(xml, answer);
    } else if (xml.name() == response && xml.namespaceUri() == ns) {
        answer.kind = AnswerKind::Response;
        while (xml.readNextStartElement()) {
            if (xml.name() == resultName && xml.namespaceUri() == ns && !answer.hasResult) {
                answer.hasResult = true;
                answer.result = xml.readElementText().toStdString();
            } else {
                xml.skipCurrentElement();
            }
        }
    } else {
        answer.problem = "the SOAP body holds {" + xml.namespaceUri().toString().toStdString() + "}" +
                         xml.name().toString().toStdString() + ", not {" + call.settings.serviceNamespace + "}" +
                         response.toStdString();
        xml.skipCurrentElement();
    }
    while (xml.readNextStartElement()) xml.skipCurrentElement();
}

// Reads the root element and looks at its first SOAP Body only. The rest of the document is then
// read to its end, so that XML that is not well-formed anywhere replaces any result read earlier
// with an Other answer naming the error.
Answer ReadAnswer(const std::string& body, const ServiceCall& call) {
    Answer answer;
    // fromRawData does not copy the bytes; body outlives the reader, which lives only inside this
    // function.
    QXmlStreamReader xml(QByteArray::fromRawData(body.data(), static_cast<qsizetype>(body.size())));
    if (xml.readNextStartElement()) {
        if (xml.name() != u"Envelope" || xml.namespaceUri() != kSoapNs) {
            answer.problem = "not a SOAP 1.2 envelope";
            return answer;
        }
        bool bodySeen = false;
        while (xml.readNextStartElement()) {
            if (xml.name() == u"Body" && xml.namespaceUri() == kSoapNs && !bodySeen) {
                bodySeen = true;
                ReadBody(xml, call, answer);
            } else {
                xml.skipCurrentElement();
            }
        }
        // An empty Body sets its own problem, which this message must not replace.
        if (!bodySeen && answer.problem.empty()) answer.problem = "the envelope has no body";
    }
    while (!xml.atEnd()) xml.readNext();
    if (xml.hasError()) {
        // Clears any kind or result read before the error, so malformed XML can never count as a
        // Response or a Fault.
        answer = Answer{};
        answer.problem = body.empty() ? "no content" : "not well-formed XML: " + xml.errorString().toStdString();
    }
    return answer;
}

// Filled by the curl callbacks during the transfer; OnBody and OnHeader both write into the same
// object.
struct Received {
    std::string body;
    bool tooBig = false;
    std::string statusLine;  // the last one: after a "100 Continue", the real one
};

// Returning fewer bytes than curl handed over ends the transfer with CURLE_WRITE_ERROR. tooBig
// lets TransferFailure tell this case apart from other write errors.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto& received = *static_cast<Received*>(user);
    const size_t n = size * count;
    // Checked before appending, so the body never grows past kMaxCartProxyAnswerBytes, even when
    // the server sends no Content-Length.
    if (received.body.size() + n > static_cast<size_t>(kMaxCartProxyAnswerBytes)) {
        received.tooBig = true;
        return 0;  // ends the transfer
    }
    received.body.append(data, n);
    return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto& received = *static_cast<Received*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    // Every status line replaces the one before, so the line kept is the last one received.
    if (line.substr(0, 5) == "HTTP/") {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        received.statusLine = std::string(line.substr(0, kMaxStatusLine));
    }
    return n;
}

// "500 Internal Server Error" from "HTTP/1.1 500 Internal Server Error";
// HTTP/2 has no reason text, and then the code alone is what there is.
std::string HttpStatus(const Received& received, long code) {
    // With no status line seen, as after a transfer that got no headers, the numeric code is all
    // there is.
    const auto blank = received.statusLine.find(' ');
    if (blank == std::string::npos) return std::to_string(code);
    return received.statusLine.substr(blank + 1);
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// Asks the caller's function only if one was set; an empty std::function counts as never
// cancelled.
bool Cancelled(const ServiceCall& call) { return call.cancelled && *call.cancelled && (*call.cancelled)(); }

// Runs the transfer; a call given up ends within kCartProxyCancelCheckMs.
CURLcode Perform(const ServiceCall& call, CURL* easy) {
    // PerformCancellable asks Cancelled every kCartProxyCancelCheckMs; a true answer ends the
    // transfer with CURLE_ABORTED_BY_CALLBACK.
    return net::PerformCancellable(
        easy, [&] { return Cancelled(call); }, static_cast<int>(kCartProxyCancelCheckMs));
}

// Fails the call, and tells the debug sink when the object asks for it.
int FailCall(const ServiceCall& call, int status, std::string text) {
    // The debug line shows the same text that CDotNetGetErrorDescription later returns.
    if (call.debug) Debug("URL failure: " + text);
    return Fail(status, std::move(text));
}

// Maps curl's result to a status: name lookup and connection failures become CannotConnect, a
// time-out becomes Timeout, a cancel becomes Cancelled, an oversized answer becomes BadAnswer, and
// anything else becomes TransportError.
int TransferFailure(const ServiceCall& call, CURL* easy, CURLcode rc, const char* error, const Received& received) {
    const std::string address(call.shownAddress);
    // curl's error buffer holds the more specific message when it is filled; otherwise the generic
    // text for the code is used.
    const std::string detail = *error ? error : curl_easy_strerror(rc);
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return FailCall(call, kCartProxyCannotConnect, "Cannot connect to " + address + ": " + detail);
        case CURLE_OPERATION_TIMEDOUT: {
            curl_off_t connected = 0;
            curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
            // A connect time above 0 means the connection was made, so the call time-out ran out
            // while waiting for the answer.
            if (connected > 0)
                return FailCall(call, kCartProxyTimeout,
                                "No answer within " + std::to_string(call.settings.callTimeoutSeconds) + " s from " +
                                    address);
            // The whole call's limit also bounds connecting. For example, with connect 5 and call
            // 3, the text says 3 s.
            const int limit = std::min(call.settings.connectTimeoutSeconds, call.settings.callTimeoutSeconds);
            return FailCall(call, kCartProxyTimeout,
                            "No connection within " + std::to_string(limit) + " s to " + address);
        }
        case CURLE_ABORTED_BY_CALLBACK:
            return FailCall(call, kCartProxyCancelled, "Call to " + address + " given up");
        case CURLE_FILESIZE_EXCEEDED:
        case CURLE_WRITE_ERROR:
            // CURLE_WRITE_ERROR also comes from other write failures; only one caused by the size
            // limit in OnBody becomes BadAnswer.
            if (rc == CURLE_FILESIZE_EXCEEDED || received.tooBig)
                return FailCall(call, kCartProxyBadAnswer, "The answer from " + address + " is larger than " +
                                    std::to_string(kMaxCartProxyAnswerBytes / (1024 * 1024)) + " MiB");
            [[fallthrough]];
        default:
            return FailCall(call, kCartProxyTransportError, "Transfer with " + address + " failed: " + detail);
    }
}

}  // namespace

// Checks for a cancel and for the text first, then builds the envelope, posts it, and judges the
// answer in this order: SOAP fault, then HTTP status, then envelope shape, then the Result
// element.
int CallService(const ServiceCall& call, std::string* result) {
    // A call given up before it starts opens no connection.
    if (Cancelled(call)) return FailCall(call, kCartProxyCancelled, "Call to " + std::string(call.shownAddress) + " given up");
    QString text;
    std::string problem;
    if (!ToXmlText(call.text, text, problem))
        return FailCall(call, kCartProxyBadText, "Cannot send to " + std::string(call.shownAddress) + ": " + problem);
    const std::string action =
        call.settings.serviceNamespace + call.settings.contractName + "/" + std::string(call.operation);
    const QByteArray envelope = Envelope(call, Q(action), text);
    if (call.debug) Debug("URL request: " + envelope.toStdString());

    EnsureCurl();
    const Easy easy(curl_easy_init(), curl_easy_cleanup);
    curl_slist* list = nullptr;
    bool listed = true;
    // A failed append returns null and leaves the list as it was, so the list built so far is kept
    // for freeing and listed records the failure.
    for (const std::string& line : {"Content-Type: application/soap+xml; charset=utf-8; action=\"" + action + "\"",
                                    // No "Expect: 100-continue" round trip before the body.
                                    std::string("Expect:")}) {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        listed = listed && grown;
        if (grown) list = grown;
    }
    const Headers headers(list, curl_slist_free_all);
    // Checked after headers takes ownership, so the list is freed on this return as well.
    if (!easy || !listed)
        return FailCall(call, kCartProxyTransportError, "Cannot start a transfer to " + std::string(call.shownAddress));

    Received received;
    // curl writes its detailed message into this buffer; TransferFailure reads it, and an empty
    // buffer means none.
    char error[CURL_ERROR_SIZE] = {};
    // The full address with credentials goes only to curl, kept alive in url until the transfer
    // ends.
    const std::string url(call.address);
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Only http and https may be used, matching what AddressProblem accepted.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed, so the request goes only to the address that was checked; a 3xx
    // status ends as an HTTP error below.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Time-outs without SIGALRM: calls come from more than one thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 1000L * call.settings.connectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 1000L * call.settings.callTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The envelope is not copied by curl; it outlives the transfer in this scope.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, envelope.constData());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // Refuses at once an answer whose announced size is too large, and OnBody catches one that
    // sends no size.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxCartProxyAnswerBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &received);
    // Blocks until the answer, a time-out or a cancel, with the connection lock held by the
    // caller.
    const CURLcode rc = Perform(call, h);
    if (rc != CURLE_OK) return TransferFailure(call, h, rc, error, received);

    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    if (call.debug) Debug("URL answer: HTTP " + HttpStatus(received, code) + ": " + received.body);
    const Answer answer = ReadAnswer(received.body, call);
    const std::string address(call.shownAddress);
    // The fault is checked before the HTTP status because SOAP 1.2 faults usually come with a 4xx
    // or 5xx status, and the fault says more.
    if (answer.kind == AnswerKind::Fault)
        return FailCall(call, kCartProxySoapFault, "SOAP fault: " + answer.faultCode + ": " + answer.faultReason);
    // For example, a 404 page in HTML reaches this line and is reported as HTTP 404, not as an
    // unreadable answer.
    if (code < 200 || code > 299)
        return FailCall(call, kCartProxyHttpError, "HTTP " + HttpStatus(received, code) + " from " + address);
    if (answer.kind != AnswerKind::Response)
        return FailCall(call, kCartProxyBadAnswer, "Unreadable answer from " + address + ": " + answer.problem);
    // Send operations pass no result, so a Response without a Result element still counts as
    // success for them.
    if (result) {
        if (!answer.hasResult)
            return FailCall(call, kCartProxyBadAnswer,
                            "Unreadable answer from " + address + ": no " + std::string(call.operation) + "Result");
        *result = answer.result;
    }
    return 0;
}

}  // namespace cartproxy_detail
