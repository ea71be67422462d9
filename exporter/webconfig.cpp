/*
 * Turns the text of a web configuration into a WebConfig, or into one message with a line and a
 * fault. parseWebConfig has readYaml build the whole tree, then a Reader walks it: read hands each
 * top-level section to its own method, and mapping, text, flag and list check a node's shape
 * before its value counts. Every step returns an empty optional on success or the first Fault,
 * which ends the walk. Settings that depend on each other are compared once their section is read,
 * so their order in the file is free.
 */
#include "webconfig.h"

#include "yamltree.h"

#include <QDir>

#include <algorithm>
#include <array>
#include <optional>
#include <set>

namespace {

// "$2b$NN$" and 53 characters of bcrypt's alphabet, NN a cost from 04 to 31:
// anything else no password could ever match, and nobody could log in.
bool isBcrypt(const QByteArray &hash)
{
    // The size comes first, so that the reads at 4 to 6 and from 7 on stay inside the array: 7
    // characters of prefix and 53 of salt and digest make 60.
    if (hash.size() != 60 || !(hash.startsWith("$2a$") || hash.startsWith("$2b$") || hash.startsWith("$2y$"))
        || hash[6] != '$')
        return false;
    // In "$2b$12$" the two characters at 4 are "12", a cost within the range; "$2b$03$" and
    // "$2b$32$" are refused.
    bool number = false;
    const int cost = hash.mid(4, 2).toInt(&number);
    if (!number || cost < 4 || cost > 31)
        return false;
    return std::all_of(hash.begin() + 7, hash.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '/';
    });
}

// The toolkit's cipher suite names (Go's) and OpenSSL's for the same suites.
constexpr std::array<std::pair<const char *, const char *>, 17> kCipherSuites{{
    {"TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA"},
    {"TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA"},
    {"TLS_RSA_WITH_AES_128_GCM_SHA256", "AES128-GCM-SHA256"},
    {"TLS_RSA_WITH_AES_256_GCM_SHA384", "AES256-GCM-SHA384"},
    {"TLS_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256"},
    {"TLS_AES_256_GCM_SHA384", "TLS_AES_256_GCM_SHA384"},
    {"TLS_CHACHA20_POLY1305_SHA256", "TLS_CHACHA20_POLY1305_SHA256"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA"},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305"},
}};
// The first name is what curve_preferences accepts, the second what goes into WebConfig::curves.
// knownNames reads any table of such pairs through first and second.
constexpr std::array<std::pair<const char *, const char *>, 4> kCurves{{
    {"CurveP256", "prime256v1"},
    {"CurveP384", "secp384r1"},
    {"CurveP521", "secp521r1"},
    {"X25519", "X25519"},
}};
// Names are matched exactly, case included. Being in this table is not enough to be accepted:
// clientAuthType turns one of them down with a message of its own.
constexpr std::array<std::pair<const char *, WebConfig::ClientAuth>, 5> kClientAuths{{
    {"NoClientCert", WebConfig::ClientAuth::None},
    {"RequestClientCert", WebConfig::ClientAuth::Request},
    {"RequireAnyClientCert", WebConfig::ClientAuth::RequireAny},
    {"VerifyClientCertIfGiven", WebConfig::ClientAuth::VerifyIfGiven},
    {"RequireAndVerifyClientCert", WebConfig::ClientAuth::RequireAndVerify},
}};
// The answer headers the toolkit lets a file set.
constexpr std::array<const char *, 5> kHeaders{"Content-Security-Policy", "X-Frame-Options", "X-Content-Type-Options",
                                               "X-XSS-Protection", "Strict-Transport-Security"};

// A fault of the file: where, and what.
struct Fault
{
    int line = 0;
    QString what;
};

// Fills the caller's WebConfig in place. After a Fault that object may be partly filled, so it
// must be thrown away, as parseWebConfig does. The base directory is the only state kept between
// calls.
class Reader
{
public:
    explicit Reader(const QString &directory)
        : m_base(directory)
    {
    }

    std::optional<Fault> read(const YamlNode &root, WebConfig &config);

private:
    using Members = std::vector<std::pair<YamlNode, YamlNode>>;
    // The members of a mapping, each key once; a Null value is an empty mapping.
    std::optional<Fault> mapping(const YamlNode &node, const char *what, const Members *&members);
    // In text, flag and list, key only names the setting in a message; the value comes from node
    // alone. A blank value is accepted by text and list, but not by flag.
    std::optional<Fault> text(const YamlNode &node, const QByteArray &key, QByteArray &out);
    std::optional<Fault> flag(const YamlNode &node, const QByteArray &key, bool &out);
    std::optional<Fault> list(const YamlNode &node, const QByteArray &key, QList<QByteArray> &out);
    std::optional<Fault> tls(const YamlNode &node, WebConfig &config);
    std::optional<Fault> tlsSetting(const YamlNode &key, const YamlNode &value, WebConfig &config);
    std::optional<Fault> clientAuthType(const YamlNode &value, WebConfig &config);
    std::optional<Fault> tlsVersion(const YamlNode &value, const QByteArray &key, int &out);
    // A list of names, each as table gives it, once each, into out; a name
    // not in it is refused with refusal (%1: the name).
    template <typename Table>
    std::optional<Fault> knownNames(const YamlNode &value, const QByteArray &key, const Table &table,
                                    const QString &refusal, QStringList &out)
    {
        // A blank value or an empty list gives no names, so out stays empty and means the default.
        QList<QByteArray> names;
        if (auto fault = list(value, key, names))
            return fault;
        for (const QByteArray &name : std::as_const(names)) {
            const auto found =
                std::find_if(table.begin(), table.end(), [&](const auto &known) { return name == known.first; });
            if (found == table.end())
                return Fault{value.line, refusal.arg(QString::fromUtf8(name.left(60)))};
            // Compared by the translated name, keeping the first place, because the order is a
            // preference: CurveP384, CurveP256, CurveP384 gives secp384r1, prime256v1.
            if (!out.contains(QLatin1String(found->second)))
                out.append(QLatin1String(found->second));
        }
        return std::nullopt;
    }
    std::optional<Fault> http(const YamlNode &node, WebConfig &config);
    std::optional<Fault> users(const YamlNode &node, WebConfig &config);
    std::optional<Fault> rate(const YamlNode &node, WebConfig &config);
    QString path(const QByteArray &value) const
    {
        // An absolute value keeps its place, a relative one starts at the configuration's
        // directory: with /etc/exporter, "tls/../web.crt" becomes /etc/exporter/web.crt. Nothing
        // is opened here. An empty value would give the directory itself, so callers must test for
        // it first.
        return QDir::cleanPath(m_base.absoluteFilePath(QString::fromUtf8(value)));
    }

    QDir m_base;
};

std::optional<Fault> Reader::mapping(const YamlNode &node, const char *what, const Members *&members)
{
    // Static, because callers go on using the pointer after this method returns. With it set at
    // once, members is valid on every way out, a fault included.
    static const Members none;
    members = &none;
    if (node.kind == YamlNode::Kind::Null)
        return std::nullopt;
    if (node.kind != YamlNode::Kind::Mapping)
        return Fault{node.line, QStringLiteral("%1 takes settings, KEY: VALUE, on the lines below it").arg(what)};
    // libyaml hands over both of two equal keys, so repeats have to be caught here; otherwise a
    // later value would replace an earlier one unnoticed. Keys are compared by their unquoted
    // text, so cert and "cert" count as the same key.
    std::set<QByteArray> seen;
    for (const auto &[key, value] : node.members) {
        if (key.kind != YamlNode::Kind::Scalar)
            return Fault{key.line, QStringLiteral("a key of %1 is not a plain text").arg(what)};
        if (!seen.insert(key.text).second)
            return Fault{key.line, QStringLiteral("%1 is given twice in %2").arg(QString::fromUtf8(key.text), what)};
    }
    // Points into the tree and copies nothing, so the root node must outlive every use of members.
    members = &node.members;
    return std::nullopt;
}

std::optional<Fault> Reader::text(const YamlNode &node, const QByteArray &key, QByteArray &out)
{
    // "cert_file:" with nothing after it reads as an empty value, the same as leaving the key out.
    // Callers for which empty is not a valid value must refuse it themselves.
    if (node.kind == YamlNode::Kind::Null) {
        out.clear();
        return std::nullopt;
    }
    if (node.kind != YamlNode::Kind::Scalar)
        return Fault{node.line, QStringLiteral("%1 takes one value").arg(QString::fromUtf8(key))};
    out = node.text;
    return std::nullopt;
}

std::optional<Fault> Reader::flag(const YamlNode &node, const QByteArray &key, bool &out)
{
    QByteArray value;
    if (auto fault = text(node, key, value))
        return fault;
    const QByteArray lower = value.toLower();
    // Only unquoted words count, in any case: TRUE and Yes are true, while "true" in quotes is a
    // text and is refused. A blank value matches neither set and ends in the fault too.
    if (node.plain && (lower == "true" || lower == "yes" || lower == "on"))
        out = true;
    else if (node.plain && (lower == "false" || lower == "no" || lower == "off"))
        out = false;
    else
        return Fault{node.line, QStringLiteral("%1 takes true or false").arg(QString::fromUtf8(key))};
    return std::nullopt;
}

std::optional<Fault> Reader::list(const YamlNode &node, const QByteArray &key, QList<QByteArray> &out)
{
    // Cleared first, so the result never mixes with what the caller had. On a fault out may hold
    // the items before the bad one.
    out.clear();
    if (node.kind == YamlNode::Kind::Null)
        return std::nullopt;
    if (node.kind != YamlNode::Kind::Sequence)
        return Fault{node.line, QStringLiteral("%1 takes a list, - VALUE a line").arg(QString::fromUtf8(key))};
    for (const YamlNode &item : node.items) {
        // A dash with nothing after it is a Null item and is refused here, whereas a quoted empty
        // text passes as an empty item.
        if (item.kind != YamlNode::Kind::Scalar)
            return Fault{item.line, QStringLiteral("an item of %1 is not a plain text").arg(QString::fromUtf8(key))};
        out.append(item.text);
    }
    return std::nullopt;
}

std::optional<Fault> Reader::read(const YamlNode &root, WebConfig &config)
{
    const Members *members = nullptr;
    if (auto fault = mapping(root, "the web configuration", members))
        return fault;
    // Keys are taken in the file's order and the first fault ends the loop, so a file with several
    // faults reports the earliest section's only. A root that is blank has no members and leaves
    // every default in place.
    for (const auto &[key, value] : *members) {
        std::optional<Fault> fault;
        if (key.text == "tls_server_config")
            fault = tls(value, config);
        else if (key.text == "http_server_config")
            fault = http(value, config);
        else if (key.text == "basic_auth_users")
            fault = users(value, config);
        else if (key.text == "rate_limit")
            fault = rate(value, config);
        else if (key.text == "basic_auth_excluded_paths") {
            QList<QByteArray> paths;
            fault = list(value, key.text, paths);
            for (const QByteArray &path : std::as_const(paths)) {
                // A fault already found by list is kept, as it names the exact item. The test for
                // a leading slash also refuses an empty item. A bad path is still appended below,
                // which does no harm because the fault discards the whole configuration.
                if (!path.startsWith('/') && !fault)
                    fault = Fault{value.line,
                                  QStringLiteral("basic_auth_excluded_paths: %1 is not a path")
                                      .arg(QString::fromUtf8(path.left(60)))};
                config.authExcludedPaths.append(QString::fromUtf8(path));
            }
        } else
            fault = Fault{key.line,
                          QStringLiteral("%1 is not a key of the web configuration: it takes "
                                         "tls_server_config, http_server_config, basic_auth_users, "
                                         "basic_auth_excluded_paths and rate_limit")
                              .arg(QString::fromUtf8(key.text))};
        if (fault)
            return fault;
    }
    return std::nullopt;
}

// What tls_server_config's settings say together, once each was read.
std::optional<Fault> tlsConsistency(const WebConfig &config, int line)
{
    // Each of certificate, key and client CA can come as a file or inline. Blank values were
    // stored as empty, so "cert_file:" left blank beside a filled cert is not a conflict.
    const auto both = [&](const QString &file, const QByteArray &inline_, const char *fileKey,
                          const char *inlineKey) -> std::optional<Fault> {
        if (!file.isEmpty() && !inline_.isEmpty())
            return Fault{
                line, QStringLiteral("give %1 or %2, not both").arg(QLatin1String(fileKey), QLatin1String(inlineKey))};
        return std::nullopt;
    };
    if (auto fault = both(config.certFile, config.cert, "cert_file", "cert"))
        return fault;
    if (auto fault = both(config.keyFile, config.key, "key_file", "key"))
        return fault;
    if (auto fault = both(config.clientCaFile, config.clientCa, "client_ca_file", "client_ca"))
        return fault;
    // tls() looks at the certificate alone, so the key is tested apart. Both or neither pass:
    // neither means no TLS, and a certificate without a key, or a key without one, is refused.
    const bool hasCert = config.tls();
    const bool hasKey = !config.keyFile.isEmpty() || !config.key.isEmpty();
    if (hasCert != hasKey)
        return Fault{line,
                     QStringLiteral("tls_server_config needs both a certificate (cert_file or cert) and a "
                                    "key (key_file or key)")};
    const bool hasCa = !config.clientCaFile.isEmpty() || !config.clientCa.isEmpty();
    const bool verifies = config.clientAuth == WebConfig::ClientAuth::RequireAndVerify
        || config.clientAuth == WebConfig::ClientAuth::VerifyIfGiven;
    if (verifies && !hasCa)
        return Fault{line,
                     QStringLiteral("a client_auth_type that verifies certificates needs client_ca_file or "
                                    "client_ca")};
    // With the test above, a client CA and a verifying mode require each other:
    // RequireAndVerifyClientCert without a CA stops there, RequestClientCert with one stops here.
    if (hasCa && !verifies)
        return Fault{line,
                     QStringLiteral("client_ca_file goes with client_auth_type RequireAndVerifyClientCert or "
                                    "VerifyClientCertIfGiven")};
    if (!config.clientAllowedSans.isEmpty() && config.clientAuth != WebConfig::ClientAuth::RequireAny
        && config.clientAuth != WebConfig::ClientAuth::RequireAndVerify)
        return Fault{line,
                     QStringLiteral("client_allowed_sans needs client_auth_type RequireAnyClientCert or "
                                    "RequireAndVerifyClientCert: others let a client in with no certificate")};
    // Client certificates are part of the TLS handshake, so asking for one makes sense only when
    // the exporter itself has a certificate. The key needs no mention: it was matched to the
    // certificate above.
    if (config.clientAuth != WebConfig::ClientAuth::None && !hasCert)
        return Fault{line, QStringLiteral("client certificates go with a certificate and key of the exporter's")};
    // Compared after both keys were read, as either may come first. min_version TLS13 with
    // max_version TLS12 is 12 < 13 and refused; min_version TLS13 alone passes, since maxVersion
    // starts at 13.
    if (config.maxVersion < config.minVersion)
        return Fault{line, QStringLiteral("max_version is below min_version")};
    return std::nullopt;
}

std::optional<Fault> Reader::tls(const YamlNode &node, WebConfig &config)
{
    const Members *members = nullptr;
    if (auto fault = mapping(node, "tls_server_config", members))
        return fault;
    // A fault between settings has no single line of its own, so it is reported at the section's
    // last key, or at the section itself when it is empty.
    int line = node.line;
    for (const auto &[key, value] : *members) {
        if (auto fault = tlsSetting(key, value, config))
            return fault;
        line = key.line;
    }
    return tlsConsistency(config, line);
}

std::optional<Fault> Reader::tlsSetting(const YamlNode &key, const YamlNode &value, WebConfig &config)
{
    const QByteArray &name = key.text;
    QByteArray one;
    if (name == "cert_file" || name == "key_file" || name == "client_ca_file") {
        std::optional<Fault> fault = text(value, name, one);
        // Blank must stay empty: path() would turn it into the directory, and the field would then
        // count as set in tlsConsistency.
        const QString file = one.isEmpty() ? QString() : path(one);
        (name == "cert_file" ? config.certFile : name == "key_file" ? config.keyFile : config.clientCaFile) = file;
        return fault;
    }
    // The inline forms keep the bytes as the file gives them. They are not resolved as paths, and
    // whether they hold valid PEM is not checked here.
    if (name == "cert" || name == "key" || name == "client_ca") {
        std::optional<Fault> fault = text(value, name, one);
        (name == "cert" ? config.cert : name == "key" ? config.key : config.clientCa) = one;
        return fault;
    }
    if (name == "client_auth_type")
        return clientAuthType(value, config);
    if (name == "client_allowed_sans") {
        QList<QByteArray> many;
        std::optional<Fault> fault = list(value, name, many);
        for (const QByteArray &san : std::as_const(many))
            config.clientAllowedSans.append(QString::fromUtf8(san));
        return fault;
    }
    // The field is passed by reference, so tlsVersion serves both keys and leaves the default
    // untouched when it refuses the value.
    if (name == "min_version" || name == "max_version")
        return tlsVersion(value, name, name == "min_version" ? config.minVersion : config.maxVersion);
    if (name == "cipher_suites")
        return knownNames(value, name, kCipherSuites,
                          QStringLiteral("cipher_suites: %1 is not a cipher suite this exporter can offer"),
                          config.cipherSuites);
    if (name == "prefer_server_cipher_suites")
        return flag(value, name, config.preferServerCipherSuites);
    if (name == "curve_preferences")
        return knownNames(value, name, kCurves,
                          QStringLiteral("curve_preferences: %1 is none of CurveP256, CurveP384, CurveP521 and X25519"),
                          config.curves);
    return Fault{key.line, QStringLiteral("%1 is not a key of tls_server_config").arg(QString::fromUtf8(name))};
}

std::optional<Fault> Reader::clientAuthType(const YamlNode &value, WebConfig &config)
{
    // A blank value becomes an empty text, which is in no table entry, so the key must either name
    // a mode or be left out.
    QByteArray one;
    if (auto fault = text(value, "client_auth_type", one))
        return fault;
    const auto found =
        std::find_if(kClientAuths.begin(), kClientAuths.end(), [&](const auto &known) { return one == known.first; });
    if (found == kClientAuths.end())
        return Fault{value.line,
                     QStringLiteral("client_auth_type %1 is none of NoClientCert, "
                                    "RequestClientCert, RequireAnyClientCert, "
                                    "VerifyClientCertIfGiven and RequireAndVerifyClientCert")
                         .arg(QString::fromUtf8(one.left(60)))};
    // Looked up first and refused afterwards, so that a valid name of the format gets the reason
    // for the refusal instead of being called unknown.
    if (found->second == WebConfig::ClientAuth::VerifyIfGiven)
        return Fault{value.line,
                     QStringLiteral("client_auth_type VerifyClientCertIfGiven is refused: this "
                                    "exporter verifies a client's certificate only when it "
                                    "requires one (RequireAndVerifyClientCert)")};
    config.clientAuth = found->second;
    return std::nullopt;
}

std::optional<Fault> Reader::tlsVersion(const YamlNode &value, const QByteArray &key, int &out)
{
    QByteArray one;
    if (auto fault = text(value, key, one))
        return fault;
    // Tested before the general case to explain why these known names are refused; TLS14 or a
    // blank value gets the plainer message below.
    if (one == "TLS10" || one == "TLS11")
        return Fault{value.line,
                     QStringLiteral("%1 %2 is refused: this exporter speaks TLS 1.2 and 1.3 "
                                    "only, as TLS 1.0 and 1.1 are broken")
                         .arg(QString::fromUtf8(key), QString::fromUtf8(one))};
    if (one != "TLS12" && one != "TLS13")
        return Fault{value.line, QStringLiteral("%1 takes TLS12 or TLS13").arg(QString::fromUtf8(key))};
    // Only two names reach this line, so whatever is not TLS12 is TLS13.
    out = one == "TLS12" ? 12 : 13;
    return std::nullopt;
}

std::optional<Fault> Reader::http(const YamlNode &node, WebConfig &config)
{
    const Members *members = nullptr;
    if (auto fault = mapping(node, "http_server_config", members))
        return fault;
    for (const auto &[key, value] : *members) {
        if (key.text == "http2") {
            bool http2 = true;
            if (auto fault = flag(value, key.text, http2))
                return fault;
            // Set only when the file has the key, so a file without http2 leaves http2Asked false.
            config.http2Asked = http2;
        } else if (key.text == "headers") {
            const Members *headers = nullptr;
            if (auto fault = mapping(value, "headers", headers))
                return fault;
            for (const auto &[name, text] : *headers) {
                // Header names have no case in HTTP, so "x-frame-options" matches. What is stored
                // is the spelling in kHeaders, which the comparisons further down rely on.
                const QByteArray &asked = name.text;
                const auto found = std::find_if(kHeaders.begin(), kHeaders.end(), [&asked](const char *known) {
                    return asked.compare(known, Qt::CaseInsensitive) == 0;
                });
                if (found == kHeaders.end())
                    return Fault{name.line,
                                 QStringLiteral("headers: %1 is not one the web configuration may set "
                                                "(Content-Security-Policy, X-Frame-Options, "
                                                "X-Content-Type-Options, X-XSS-Protection, "
                                                "Strict-Transport-Security)")
                                     .arg(QString::fromUtf8(name.text.left(60)))};
                QByteArray set;
                // this-> is needed because the loop's own variable text hides the method of that
                // name.
                if (auto fault = this->text(text, name.text, set))
                    return fault;
                // A double-quoted YAML value can hold these characters through escapes such as
                // "\r\n". In an answer they would end the header early and let the rest of the
                // value pass for further headers.
                if (set.contains('\r') || set.contains('\n') || set.contains('\0'))
                    return Fault{text.line,
                                 QStringLiteral("headers: %1 holds a line break").arg(QLatin1String(*found))};
                // Lower case serves the comparison only; the header keeps the file's spelling, so
                // DENY is accepted and stored as DENY. The other three headers take any value that
                // passed the test above.
                const QByteArray lower = set.toLower();
                if (qstrcmp(*found, "X-Frame-Options") == 0 && !set.isEmpty() && lower != "deny"
                    && lower != "sameorigin")
                    return Fault{text.line, QStringLiteral("headers: X-Frame-Options takes deny or sameorigin")};
                if (qstrcmp(*found, "X-Content-Type-Options") == 0 && !set.isEmpty() && lower != "nosniff")
                    return Fault{text.line, QStringLiteral("headers: X-Content-Type-Options takes nosniff")};
                if (!set.isEmpty()) // blank: unset
                    config.headers.append({QByteArray(*found), set});
            }
        } else {
            return Fault{key.line,
                         QStringLiteral("%1 is not a key of http_server_config").arg(QString::fromUtf8(key.text))};
        }
    }
    return std::nullopt;
}

std::optional<Fault> Reader::users(const YamlNode &node, WebConfig &config)
{
    const Members *members = nullptr;
    if (auto fault = mapping(node, "basic_auth_users", members))
        return fault;
    for (const auto &[user, hash] : *members) {
        QByteArray value;
        if (auto fault = text(hash, user.text, value))
            return fault;
        // A blank value is an empty text and fails this test as well, so no user is stored without
        // a hash. The message names the user but not the value, which could be a password in clear
        // that would end up in a log.
        if (!isBcrypt(value))
            return Fault{hash.line,
                         QStringLiteral("the password of %1 is not a bcrypt hash ($2b$...): the file "
                                        "holds hashes, never passwords")
                             .arg(QString::fromUtf8(user.text.left(60)))};
        config.users.insert(QString::fromUtf8(user.text), value);
    }
    return std::nullopt;
}

// A Go duration as the toolkit writes them: "0", "1s", "1.5s", "100ms", "1m30s".
std::optional<std::chrono::milliseconds> duration(const QByteArray &text)
{
    // The one number that may stand without a unit: "5" finds an empty unit below and is refused.
    if (text == "0")
        return std::chrono::milliseconds(0);
    double total = 0;
    qsizetype at = 0;
    // Each round takes one number and its unit and adds them up: "1m30s" gives 1 * 60000, then 30
    // * 1000, so 90000 ms. A round needs at least one digit to go on, so the loop moves forward
    // each time.
    while (at < text.size()) {
        qsizetype end = at;
        while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.'))
            ++end;
        bool number = false;
        // Rejects what the scan let through, such as "1.2.3", and an empty run of digits, as in
        // "s" or "-1s"; negative times are thereby refused.
        const double value = text.mid(at, end - at).toDouble(&number);
        if (!number)
            return std::nullopt;
        qsizetype unitEnd = end;
        while (unitEnd < text.size() && std::isalpha(static_cast<unsigned char>(text[unitEnd])))
            ++unitEnd;
        const QByteArray unit = text.mid(end, unitEnd - end);
        // Everything is counted in milliseconds, so "1.5s" is 1.5 * 1000 = 1500.
        double scale = 0;
        if (unit == "ms")
            scale = 1;
        else if (unit == "s")
            scale = 1000;
        else if (unit == "m")
            scale = 60000;
        else if (unit == "h")
            scale = 3600000;
        else if (unit == "us" || unit == "µs")
            scale = 0.001;
        else if (unit == "ns")
            scale = 0.000001;
        else
            return std::nullopt;
        total += value * scale;
        at = unitEnd;
    }
    // at is still 0 only for an empty text. The bound is one day: "24h" is exactly 86400000 and
    // passes, "25h" does not. It also keeps the total within what the cast to qint64 can hold.
    if (at == 0 || total > 86400000.0)
        return std::nullopt;
    // The cast cuts off a fraction of a millisecond: "1.9ms" gives 1.
    return std::chrono::milliseconds(qint64(total));
}

std::optional<Fault> Reader::rate(const YamlNode &node, WebConfig &config)
{
    const Members *members = nullptr;
    if (auto fault = mapping(node, "rate_limit", members))
        return fault;
    for (const auto &[key, value] : *members) {
        QByteArray one;
        // Read before the key is known, so a list or mapping under any key of rate_limit is
        // refused for its shape first.
        if (auto fault = text(value, key.text, one))
            return fault;
        if (key.text == "interval") {
            const auto interval = duration(one);
            if (!interval)
                return Fault{value.line, QStringLiteral("rate_limit: interval takes a time, such as 100ms or 1s")};
            config.rateInterval = *interval;
        } else if (key.text == "burst") {
            bool number = false;
            // Written straight into the configuration even when it is not a number; the fault that
            // follows discards it. A blank value is not a number either, while 0 passes here and
            // is judged with the interval after the loop.
            config.rateBurst = one.toInt(&number);
            if (!number || config.rateBurst < 0)
                return Fault{value.line, QStringLiteral("rate_limit: burst takes a whole number")};
        } else {
            return Fault{key.line, QStringLiteral("%1 is not a key of rate_limit").arg(QString::fromUtf8(key.text))};
        }
    }
    // Checked after the loop, since burst may come before or after interval. An interval of 100ms
    // with no burst leaves rateBurst at 0 and is refused; with the interval at 0 there is no limit
    // and the burst does not matter.
    if (config.rateInterval.count() > 0 && config.rateBurst < 1)
        return Fault{node.line, QStringLiteral("rate_limit needs a burst of at least 1 with an interval")};
    return std::nullopt;
}

} // namespace

WebConfig parseWebConfig(const QByteArray &text, const QString &directory, QString *error)
{
    // A byte-order mark, as some editors write one, is not part of the first key.
    const QByteArray body = text.startsWith("\xEF\xBB\xBF") ? text.mid(3) : text;
    // root has to stay alive until read returns, because the Reader works with pointers into it.
    QString yamlError;
    const YamlNode root = readYaml(body, yamlError);
    if (!yamlError.isEmpty()) {
        *error = yamlError;
        return WebConfig();
    }
    WebConfig config;
    // The fault's text is put in last, so a %1 or %2 quoted from the file is not taken for a
    // placeholder.
    if (const auto fault = Reader(directory).read(root, config)) {
        *error = QStringLiteral("line %1: %2").arg(fault->line).arg(fault->what);
        // A default WebConfig has no users and no TLS, so it must not be mistaken for a result:
        // callers have to look at error before using what is returned. error itself must not be
        // null.
        return WebConfig();
    }
    // An empty error is the sign of success, so whatever the caller's string held before is
    // removed.
    error->clear();
    return config;
}
