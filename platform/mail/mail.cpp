#include "platform/mail/mail.hpp"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <vector>

#include "platform/curl/curl_transfer.hpp"
#include "platform/system/clock.hpp"
#include "platform/system/text_encoding.hpp"

namespace {


using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using List = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

constexpr std::string_view kCrLf = "\r\n";
// The option's name lost a stray L in libcurl 8.2; the value is the same.
#if LIBCURL_VERSION_NUM >= 0x080200
constexpr CURLoption kRcptAllowFails = CURLOPT_MAIL_RCPT_ALLOWFAILS;
#else
constexpr CURLoption kRcptAllowFails = CURLOPT_MAIL_RCPT_ALLLOWFAILS;
#endif
// Bytes of subject text per encoded word: 56 characters of base64, so a word
// with its charset stays within the 75 an encoded word may have.
constexpr std::size_t kEncodedWordBytes = 42;

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// An address goes into MAIL FROM:<...> or RCPT TO:<...> as it stands: a
// blank or an angle bracket would end it there and add words of the command.
bool NoAddress(std::string_view address) {
    return std::any_of(address.begin(), address.end(), [](char c) {
        return IsControl(static_cast<unsigned char>(c)) || c == ' ' || c == '<' || c == '>';
    });
}

// The sender as the envelope and the From header take it: "address" or
// "Name <address>" (the name without angle brackets or control characters).
struct Sender {
    std::string envelope;
    std::string name;
};

std::optional<Sender> ParseSender(std::string_view text) {
    text = Trimmed(text);
    if (text.empty() || text.back() != '>') {
        if (NoAddress(text)) return std::nullopt;
        return Sender{std::string(text), {}};
    }
    const auto open = text.rfind('<');
    if (open == std::string_view::npos) return std::nullopt;
    const std::string_view address = text.substr(open + 1, text.size() - open - 2);
    const std::string_view name = Trimmed(text.substr(0, open));
    if (address.empty() || NoAddress(address)) return std::nullopt;
    if (std::any_of(name.begin(), name.end(), [](char c) {
            return IsControl(static_cast<unsigned char>(c)) || c == '<' || c == '>';
        }))
        return std::nullopt;
    return Sender{std::string(address), std::string(name)};
}

struct Server {
    std::string host;  // as it goes into the URL (an IPv6 address in brackets)
    int port = 0;
};

bool HostCharacter(char c, bool ipv6) {
    const auto u = static_cast<unsigned char>(c);
    if (ipv6) return std::isxdigit(u) || c == ':' || c == '.';
    return std::isalnum(u) || c == '-' || c == '.' || c == '_';
}

// "host", "host:port", "[v6]" or "[v6]:port"; nothing when it is none of them.
std::optional<Server> ParseServer(std::string_view text, int defaultPort) {
    text = Trimmed(text);
    Server server;
    server.port = defaultPort;
    std::string_view host = text, port;
    bool hasPort = false;
    const bool ipv6 = !text.empty() && text.front() == '[';
    if (ipv6) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return std::nullopt;
        hasPort = !rest.empty();
        if (hasPort) port = rest.substr(1);
    } else if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        hasPort = true;
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), [&](char c) { return HostCharacter(c, ipv6); }))
        return std::nullopt;
    server.host = ipv6 ? "[" + std::string(host) + "]" : std::string(host);
    if (hasPort) {
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), server.port);
        if (port.empty() || ec != std::errc{} || end != port.data() + port.size()) return std::nullopt;
    }
    if (server.port < 1 || server.port > 65535) return std::nullopt;
    return server;
}

// The addresses of a comma-separated list.
std::vector<std::string> SplitRecipients(std::string_view list) {
    std::vector<std::string> out;
    while (true) {
        const auto comma = list.find(',');
        const std::string_view one = Trimmed(list.substr(0, comma));
        if (!one.empty()) out.emplace_back(one);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return out;
}

// Every line end (LF CR, CR LF, lone LF, lone CR) as CR LF.
std::string WireLines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\n' && c != '\r') {
            out += c;
            continue;
        }
        const char pair = c == '\n' ? '\r' : '\n';
        if (i + 1 < text.size() && text[i + 1] == pair) ++i;
        out += kCrLf;
    }
    return out;
}

std::string Base64(std::string_view bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
    }
    return out;
}

bool Ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// UTF-8 text as encoded words, folded between them; no word splits a
// character.
std::string EncodedWords(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t end = i;
        while (end < text.size()) {
            const std::size_t n = std::max<std::size_t>(sys::Utf8Length(text, end), 1);
            if (end + n - i > kEncodedWordBytes) break;
            end += n;
        }
        if (i > 0) out += "\r\n ";
        out += "=?UTF-8?B?" + Base64(text.substr(i, end - i)) + "?=";
        i = end;
    }
    return out;
}

// A subject with characters beyond ASCII goes as encoded words.
std::string SubjectField(std::string_view subject) {
    std::string clean;
    for (const char c : subject)
        if (!IsControl(static_cast<unsigned char>(c))) clean += c;
    clean = sys::Utf8FromLegacy(clean);
    return Ascii(clean) ? clean : EncodedWords(clean);
}

// The From header: the address alone, or the name (encoded beyond ASCII,
// quoted where it holds a character that would split the header's address
// list) and the address.
std::string FromField(const Sender& sender) {
    if (sender.name.empty()) return sender.envelope;
    const std::string name = sys::Utf8FromLegacy(sender.name);
    if (!Ascii(name)) return EncodedWords(name) + " <" + sender.envelope + ">";
    if (name.find_first_of("()<>[]:;@\\,.\"") == std::string::npos) return name + " <" + sender.envelope + ">";
    std::string quoted = "\"";
    for (const char c : name) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\" <" + sender.envelope + ">";
}

// The header's date from the clock seam, with the computer's zone offset.
std::string DateField() {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const sys::CalendarTime t = sys::CalendarNow();
    const std::chrono::year_month_day date{std::chrono::year(t.year),
                                           std::chrono::month(static_cast<unsigned>(t.month)),
                                           std::chrono::day(static_cast<unsigned>(t.day))};
    const unsigned weekday = std::chrono::weekday(std::chrono::sys_days(date)).c_encoding();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    const long offset = local.tm_gmtoff / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[weekday % 7], t.day,
                  kMonths[std::clamp(t.month, 1, 12) - 1], t.year, t.hour, t.minute, t.second,
                  offset < 0 ? '-' : '+', std::labs(offset) / 60, std::labs(offset) % 60);
    return text;
}

std::string Compose(const Sender& from, const std::vector<std::string>& to, std::string_view subject,
                    std::string_view message) {
    std::string mail = "Date: " + DateField() + "\r\n";
    if (!from.envelope.empty()) mail += "From: " + FromField(from) + "\r\n";
    mail += "To: ";
    for (std::size_t i = 0; i < to.size(); ++i) mail += (i ? ", " : "") + to[i];
    mail += "\r\nSubject: " + SubjectField(subject) + "\r\n";
    mail += "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=UTF-8\r\n"
            "Content-Transfer-Encoding: 8bit\r\n"
            "\r\n";
    mail += WireLines(sys::Utf8FromLegacy(message));
    return mail;
}

struct Exchange {
    std::string mail;
    std::size_t sent = 0;
    std::string lastCommand;  // the last SMTP command sent, to name what the server refused
    std::string recipient;    // the address of the last RCPT TO
    std::vector<std::string> refused;
    const std::function<bool()>* cancelled = nullptr;
    // The connection's sockets, which the watchdog shuts at the deadline.
    std::mutex socketsMutex;
    std::vector<curl_socket_t> sockets;
    std::atomic<bool> late{false};
    std::atomic<bool> givenUp{false};
};

size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    const std::size_t n = std::min(size * count, x.mail.size() - x.sent);
    std::copy_n(x.mail.data() + x.sent, n, buffer);
    x.sent += n;
    return n;
}

// Only the command word is kept (a log-in line carries the credential), and
// the address of a RCPT TO, so that a refusal can name it: libcurl waits for
// each RCPT's answer before the next.
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    const std::string_view line(data, size);
    if (type == CURLINFO_HEADER_OUT) {
        static constexpr std::string_view kCommands[] = {"EHLO", "HELO", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA"};
        for (const std::string_view command : kCommands)
            if (line.substr(0, command.size()) == command) x.lastCommand = command;
        if (x.lastCommand == "RCPT") {
            const auto open = line.find('<'), close = line.find('>');
            x.recipient = open < close && close != std::string_view::npos
                              ? std::string(line.substr(open + 1, close - open - 1))
                              : std::string();
        }
    } else if (type == CURLINFO_HEADER_IN && x.lastCommand == "RCPT" && line.size() >= 4 && line[3] != '-' &&
               (line[0] == '4' || line[0] == '5')) {
        x.refused.push_back(x.recipient);
    }
    return 0;
}

bool Cancelled(const Exchange& x) { return x.cancelled && *x.cancelled && (*x.cancelled)(); }

// Runs the transfer; a mail given up ends within kMailCancelCheckMs.
CURLcode Perform(CURL* easy, const Exchange& x) {
    return net::PerformCancellable(easy, [&] { return Cancelled(x); }, static_cast<int>(kMailCancelCheckMs));
}

curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto& x = *static_cast<Exchange*>(user);
    std::lock_guard lock(x.socketsMutex);
    if (x.givenUp.load()) return CURL_SOCKET_BAD;
    const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd != CURL_SOCKET_BAD) x.sockets.push_back(fd);
    return fd;
}

// Closed under the lock, so the watchdog never shuts a number reused since.
int OnCloseSocket(void* user, curl_socket_t fd) {
    auto& x = *static_cast<Exchange*>(user);
    std::lock_guard lock(x.socketsMutex);
    x.sockets.erase(std::remove(x.sockets.begin(), x.sockets.end(), fd), x.sockets.end());
    return ::close(fd);
}

// libcurl keeps its whole-transfer time-out while it waits for the answer to
// the message, but not for the answer to QUIT after a failure. At the
// deadline this shuts the connection, so nothing waits beyond it. While
// libcurl waits for the answer to the message it asks the progress callback
// only once a second: a cancel is looked at here too, and shuts the
// connection at once.
class Watchdog {
public:
    Watchdog(Exchange& x, std::chrono::seconds limit)
        : thread_([this, &x, deadline = std::chrono::steady_clock::now() + limit] {
              std::unique_lock lock(mutex_);
              for (;;) {
                  const auto wake =
                      x.cancelled ? std::min(deadline, std::chrono::steady_clock::now() +
                                                           std::chrono::milliseconds(kMailCancelCheckMs))
                                  : deadline;
                  if (ended_.wait_until(lock, wake, [&] { return done_; })) return;
                  const bool cancelled = Cancelled(x);
                  if (cancelled || std::chrono::steady_clock::now() >= deadline) {
                      (cancelled ? x.givenUp : x.late).store(true);
                      break;
                  }
              }
              std::lock_guard sockets(x.socketsMutex);
              for (const curl_socket_t fd : x.sockets) ::shutdown(fd, SHUT_RDWR);
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;  // last: starts once the rest is ready
};

int Failure(CURL* easy, CURLcode rc, const Exchange& x) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return kInetMailServerNotFound;
        case CURLE_COULDNT_CONNECT:
            return kInetMailCannotConnect;
        case CURLE_OPERATION_TIMEDOUT:
            return kInetMailTimeout;
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return kInetMailTlsFailed;
        case CURLE_LOGIN_DENIED:
            return kInetMailLoginRefused;
        case CURLE_ABORTED_BY_CALLBACK:
            return kInetMailCancelled;
        default:
            break;
    }
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 400) {
        if (x.lastCommand == "MAIL") return kInetMailSenderRefused;
        if (x.lastCommand == "RCPT") return kInetMailRecipientRefused;
        if (x.lastCommand == "DATA") return kInetMailMessageRefused;
        if (x.lastCommand == "AUTH") return kInetMailLoginRefused;
    }
    return kInetMailTransferFailed;
}

}  // namespace

int InetSendMail(std::string_view server, std::string_view from, std::string_view to, std::string_view subject,
                 std::string_view message, std::string_view attachments) {
    if (!Trimmed(attachments).empty()) return kInetMailNoAttachments;
    return InetSendMailWith(MailOptions{}, server, from, to, subject, message);
}

int InetSendMailWith(const MailOptions& options, std::string_view serverText, std::string_view from,
                     std::string_view to, std::string_view subject, std::string_view message) {
    if (Trimmed(serverText).empty()) return kInetMailIncomplete;
    const auto server = ParseServer(serverText, options.port);
    if (!server) return kInetMailBadServer;
    const std::optional<Sender> sender = Trimmed(from).empty() ? Sender{} : ParseSender(from);
    const std::vector<std::string> recipients = SplitRecipients(to);
    if (!sender || std::any_of(recipients.begin(), recipients.end(), NoAddress)) return kInetMailBadAddress;
    if (recipients.empty()) return kInetMailIncomplete;

    net::EnsureCurlReady();
    // Before the handle: libcurl closes the connection's socket in its cleanup.
    Exchange x;
    Easy easy(curl_easy_init(), curl_easy_cleanup);
    curl_slist* list = nullptr;
    bool listed = true;
    for (const std::string& r : recipients) {
        curl_slist* grown = curl_slist_append(list, r.c_str());
        listed = grown != nullptr;
        if (!listed) break;
        list = grown;
    }
    const List rcpt(list, curl_slist_free_all);
    if (!easy || !listed) return kInetMailTransferFailed;

    x.mail = Compose(*sender, recipients, subject, message);
    x.cancelled = options.cancelled ? &options.cancelled : nullptr;
    if (Cancelled(x)) return kInetMailCancelled;
    const std::string url = "smtp://" + server->host + ":" + std::to_string(server->port);
    const bool login = !options.userName.empty();
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connectTimeoutSeconds));
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(options.timeoutSeconds));
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(options.timeoutSeconds));
    // QUIT within the transfer, so the watchdog's deadline covers it too: a
    // kept connection would say QUIT in the cleanup, with no deadline at all.
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    // A credential never goes in the clear nor to a server that cannot prove
    // its name: with one, verified TLS is a must. Without, STARTTLS is taken
    // whenever offered, and an unverified certificate does not stop the mail.
    const bool verified = login || options.requireTls;
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(verified ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, verified ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, verified ? 2L : 0L);
    if (login) {
        curl_easy_setopt(h, CURLOPT_USERNAME, options.userName.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, options.password.c_str());
    }
    if (!sender->envelope.empty()) curl_easy_setopt(h, CURLOPT_MAIL_FROM, sender->envelope.c_str());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.get());
    // The mail reaches whoever the server takes; a refused one is told apart.
    curl_easy_setopt(h, kRcptAllowFails, 1L);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &x);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, OnDebug);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, &x);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &x);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, OnCloseSocket);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &x);
    CURLcode rc = CURLE_OK;
    {
        const Watchdog watchdog(x, std::chrono::seconds(options.timeoutSeconds));
        rc = Perform(h, x);
    }
    if (options.refused) *options.refused = x.refused;
    if (rc == CURLE_OK) return 0;
    if (x.givenUp.load()) return kInetMailCancelled;
    return x.late.load() ? kInetMailTimeout : Failure(h, rc, x);
}

std::string InetGetErrorMessage(int code) {
    switch (code) {
        case 0:
            return "The mail was sent.";
        case kInetMailIncomplete:
            return "The mail was not sent because its settings are incomplete.";
        case kInetMailBadAddress:
            return "The mail was not sent because an address holds a control character, a blank, < or >.";
        case kInetMailServerNotFound:
            return "The mail server could not be found.";
        case kInetMailCannotConnect:
            return "Could not connect to the mail server.";
        case kInetMailTimeout:
            return "The mail server did not answer in time.";
        case kInetMailTlsFailed:
            return "No secure (TLS) connection to the mail server could be made.";
        case kInetMailLoginRefused:
            return "The mail server refused the log-in.";
        case kInetMailSenderRefused:
            return "The mail server refused the sender address.";
        case kInetMailRecipientRefused:
            return "The mail server refused every recipient address.";
        case kInetMailMessageRefused:
            return "The mail server refused the message.";
        case kInetMailTransferFailed:
            return "The connection to the mail server broke off.";
        case kInetMailCancelled:
            return "The mail was given up.";
        case kInetMailBadServer:
            return "The mail server setting is not a valid host name and port.";
        case kInetMailNoAttachments:
            return "Attachments cannot be sent.";
        default:
            return "Unknown mail error " + std::to_string(code) + ".";
    }
}
