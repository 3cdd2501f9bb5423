// app.config: the service's namespace and contract, the element names of the
// lines and the time-outs, in the layout .NET programs keep their settings in.

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

#include <array>
#include <charconv>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/cartproxy/cartproxy.hpp"
#include "platform/cartproxy/cartproxy_internal.hpp"
#include "platform/system/own_file.hpp"
#include "platform/system/text_encoding.hpp"

namespace {

// A settings file of a few lines; anything bigger is not ours.
constexpr std::size_t kMaxConfigBytes = 1024 * 1024;
constexpr int kMaxTimeoutSeconds = 600;

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// An element name the envelope can carry: a letter or '_', then letters,
// digits, '.', '-' or '_'.
bool IsElementName(std::string_view name) {
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (name.empty() || !letter(name[0])) return false;
    for (const char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '-') return false;
    return true;
}

// The namespace goes into the Content-Type header inside quotes: printable
// ASCII without blanks, quotes or backslashes.
bool IsNamespaceName(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name)
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '\\') return false;
    return true;
}

std::optional<int> Seconds(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < 1 || value > kMaxTimeoutSeconds) return std::nullopt;
    return value;
}

// Applies one <add key value/>; the problem in words when the value is bad.
std::string Apply(std::string_view key, const std::string& value, CartProxySettings& settings) {
    struct TextKey {
        std::string_view key;
        std::string CartProxySettings::*field;
        bool (*valid)(std::string_view);
        std::string_view expected;
    };
    static constexpr std::array<TextKey, 4> kTexts{{
        {"ServiceNamespace", &CartProxySettings::serviceNamespace, IsNamespaceName,
         "a namespace name without blanks or quotes"},
        {"ContractName", &CartProxySettings::contractName, IsElementName, "an XML name"},
        {"GUIDataParameter", &CartProxySettings::guiDataParameter, IsElementName, "an XML name"},
        {"EventDataParameter", &CartProxySettings::eventDataParameter, IsElementName, "an XML name"},
    }};
    struct NumberKey {
        std::string_view key;
        int CartProxySettings::*field;
    };
    static constexpr std::array<NumberKey, 2> kNumbers{{
        {"ConnectTimeoutSeconds", &CartProxySettings::connectTimeoutSeconds},
        {"CallTimeoutSeconds", &CartProxySettings::callTimeoutSeconds},
    }};

    for (const auto& entry : kTexts) {
        if (!SameName(key, entry.key)) continue;
        if (!entry.valid(value))
            return std::string(entry.key) + " must be " + std::string(entry.expected) + ", not \"" + value + "\"";
        settings.*entry.field = value;
        return {};
    }
    for (const auto& entry : kNumbers) {
        if (!SameName(key, entry.key)) continue;
        const auto seconds = Seconds(value);
        if (!seconds)
            return std::string(entry.key) + " must be a whole number of seconds from 1 to " +
                   std::to_string(kMaxTimeoutSeconds) + ", not \"" + value + "\"";
        settings.*entry.field = *seconds;
        return {};
    }
    return {};  // someone else's setting
}

// The encoding an XML declaration at the start names, in lower case; empty
// when there is none.
std::string DeclaredEncoding(std::string_view content) {
    if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
    if (!content.starts_with("<?xml")) return {};
    const std::string_view declaration = content.substr(0, content.find("?>"));
    auto at = declaration.find("encoding");
    if (at == std::string_view::npos) return {};
    at = declaration.find_first_of("\"'", at);
    if (at == std::string_view::npos) return {};
    const auto end = declaration.find(declaration[at], at + 1);
    if (end == std::string_view::npos) return {};
    std::string name(declaration.substr(at + 1, end - at - 1));
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// A file in UTF-8 or of no declared encoding whose bytes are not all UTF-8
// was saved by an older editor in windows-1252: its texts are taken over from
// there. UTF-16 files (zero bytes) and other declared encodings are the XML
// reader's.
bool TakenAsWindows1252(std::string_view content) {
    if (content.find('\0') != std::string_view::npos) return false;
    const std::string encoding = DeclaredEncoding(content);
    if (!encoding.empty() && encoding != "utf-8" && encoding != "utf8") return false;
    for (std::size_t i = 0; i < content.size();) {
        const std::size_t n = sys::Utf8Length(content, i);
        if (n == 0) return true;
        i += n;
    }
    return false;
}

}  // namespace

int ReadCartProxySettings(const std::string& configFilePath, CartProxySettings& settings) {
    using cartproxy_detail::Fail;
    CartProxySettings read;
    settings = read;
    if (configFilePath.empty()) return 0;
    std::string text;
    const int error = sys::ReadOwnFile(configFilePath, kMaxConfigBytes, text);
    if (error == ENOENT) return 0;
    const auto fail = [&](const std::string& problem) {
        return Fail(kCartProxyConfigError, configFilePath + ": " + problem);
    };
    if (error == EFBIG) return fail("cannot be read: larger than 1 MiB");
    if (error != 0) return fail("cannot be read: " + sys::OwnFileErrorText(error));
    if (TakenAsWindows1252(text)) text = sys::Utf8FromLegacy(text);

    const QByteArray content(text.data(), static_cast<qsizetype>(text.size()));
    QXmlStreamReader xml(content);
    std::string problem;
    if (xml.readNextStartElement()) {
        if (xml.name() != u"configuration")
            return fail("the root element is <" + xml.name().toString().toStdString() + ">, not <configuration>");
        while (xml.readNextStartElement()) {
            if (xml.name() != u"appSettings") {
                xml.skipCurrentElement();
                continue;
            }
            while (xml.readNextStartElement()) {
                if (xml.name() == u"add" && problem.empty()) {
                    const auto attributes = xml.attributes();
                    if (!attributes.hasAttribute(QStringLiteral("key")) || !attributes.hasAttribute(QStringLiteral("value")))
                        problem = "an <add> in <appSettings> lacks its key or its value";
                    else
                        problem = Apply(attributes.value(QStringLiteral("key")).toString().toStdString(),
                                        attributes.value(QStringLiteral("value")).toString().toStdString(), read);
                }
                xml.skipCurrentElement();
            }
        }
    }
    // The whole file must be well-formed, past what was read above too.
    while (!xml.atEnd()) xml.readNext();
    if (xml.hasError())
        return fail("not well-formed XML: " + xml.errorString().toStdString() + " (line " +
                    std::to_string(xml.lineNumber()) + ", column " + std::to_string(xml.columnNumber()) + ")");
    if (!problem.empty()) return fail(problem);
    settings = read;
    return 0;
}
