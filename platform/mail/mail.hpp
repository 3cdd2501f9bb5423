#pragma once
// One mail over SMTP: the program's only door to a mail server (libcurl).
//
// The server may carry its port ("mail.example.com:2525", "[::1]:2525");
// without one the port of the options is used (25). The recipient list is
// split at commas, one RCPT TO per address, blanks around an address and
// empty entries dropped. The mail goes to every recipient the server takes;
// it fails only when the server refuses them all. No address may hold a
// control character, a blank or an angle bracket: nothing may reach the SMTP
// commands or the mail's headers but the address itself. The sender alone
// may also be written "Name <address>": the envelope takes the address, the
// From header the name with it.
//
// STARTTLS is used whenever the server offers it. Without a log-in the
// server's certificate is not checked, as mail relays do among themselves:
// an alert that goes encrypted to an unverified server, or in clear to one
// without STARTTLS, still beats one that never arrives. A log-in (user name
// and password) is only ever sent inside TLS with the certificate and host
// name checked, and a mail that has one is not sent without it.
//
// The texts are UTF-8 and the mail says so (a byte that is not UTF-8 is
// taken as windows-1252, which older settings files hold). Message lines may
// end with LF CR, CR LF, a lone LF or a lone CR; each of those goes on the
// wire as CR LF (left to right: "\n\r\n\r" is two line ends). libcurl doubles
// a dot at the start of a line itself.
//
// Every call returns 0 or one of the negative kInetMail... codes;
// InetGetErrorMessage gives a code's text. Any thread may send; the call
// waits for the whole exchange (at most the time-out).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int kSmtpDefaultPort = 25;
// Time allowed to open the connection and hear the server's greeting, and
// for the whole mail with it.
inline constexpr int kMailConnectTimeoutSeconds = 5;
inline constexpr int kMailTimeoutSeconds = 20;
inline constexpr long kMailCancelCheckMs = 50;

inline constexpr int kInetMailIncomplete = -1;        // no server name or no recipient
inline constexpr int kInetMailBadAddress = -2;        // an address with a control character, blank, < or >
inline constexpr int kInetMailServerNotFound = -3;    // the name does not resolve
inline constexpr int kInetMailCannotConnect = -4;     // nothing listens, or no route
inline constexpr int kInetMailTimeout = -5;           // no connection or no whole exchange in time
inline constexpr int kInetMailTlsFailed = -6;         // TLS handshake or certificate, or TLS needed and not offered
inline constexpr int kInetMailLoginRefused = -7;
inline constexpr int kInetMailSenderRefused = -8;     // MAIL FROM answered with an error
inline constexpr int kInetMailRecipientRefused = -9;  // every RCPT TO answered with an error
inline constexpr int kInetMailMessageRefused = -10;   // DATA or the message itself refused
inline constexpr int kInetMailTransferFailed = -11;   // the exchange broke off
inline constexpr int kInetMailCancelled = -12;        // given up through MailOptions::cancel
inline constexpr int kInetMailBadServer = -13;        // not a host name with an optional port
inline constexpr int kInetMailNoAttachments = -14;    // attachments are not supported

struct MailOptions {
    int port = kSmtpDefaultPort;  // when the server names none
    std::string userName;         // empty: no log-in
    std::string password;
    bool requireTls = false;      // TLS with the certificate checked; always so with a user name
    int connectTimeoutSeconds = kMailConnectTimeoutSeconds;
    int timeoutSeconds = kMailTimeoutSeconds;
    // When set, a mail under way is given up (kInetMailCancelled) as soon as
    // this returns true: it is asked at least every kMailCancelCheckMs, on
    // the sending thread and on a helper thread of the send (so it must be
    // safe to call from both), and no server holds a program that ends.
    std::function<bool()> cancelled;
    // When set, receives the recipients the server refused, sent or not.
    std::vector<std::string>* refused = nullptr;
};

// The mail as the alerts send it: port 25, no log-in. attachments must be
// empty (a list of files is not supported).
int InetSendMail(std::string_view server, std::string_view from, std::string_view to, std::string_view subject,
                 std::string_view message, std::string_view attachments);
// The same with options (port, log-in, TLS required, time-outs, cancel).
int InetSendMailWith(const MailOptions& options, std::string_view server, std::string_view from,
                     std::string_view to, std::string_view subject, std::string_view message);

// The text for a result code.
std::string InetGetErrorMessage(int code);
