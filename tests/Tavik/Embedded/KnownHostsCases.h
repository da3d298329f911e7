#pragma once

#include "Embedded/EmbeddedTestSupport.h"
#include "Tavik/Embedded/KnownHosts.h"

#include <QByteArray>
#include <QRegularExpression>

namespace tavik::test {

// known_hosts files and what they say of a presented key, as OpenSSH's ssh reads them. The unit
// table checks KnownHosts against them; the oracle test checks them against ssh itself.
//
// In `file`: {K} is the presented key's "type base64", {Kb64} its Base64 alone, {O} another key's
// "type base64", {P} the port of the off-22 cases, {H:name} OpenSSH's hash of a name (after {P} is
// put in) and {H16:name} the same with a 16-byte salt, which OpenSSH does not take. {Kcr}, {Kws} and
// {Kctl} are {K} with a carriage return, with a vertical tab and a form feed, or with a byte 01 inside
// its Base64; {Ktail} is {K} whose blob has four bytes after the key; {L:n:end} a pattern n bytes long,
// stars and then `end`.
struct KnownHostsCase {
    // The port that stands for "not 22": a fixed number in unit tests, the server's port against ssh.
    static constexpr int otherPort = 0;

    const char* name;
    const char* file;
    const char* host;
    int port; // 22 or otherPort
    KnownHosts::Verdict expected;
    // False only where this reading is meant to differ from ssh's; the comment says why.
    bool sshAgrees = true;
};

inline QByteArray expandKnownHosts(QByteArray text, const rendossh::RendoSSHPublicKey& presented,
                                   const rendossh::RendoSSHPublicKey& other, int port)
{
    text.replace("{P}", QByteArray::number(port));
    static const QRegularExpression long_(QStringLiteral("\\{L:(\\d+):([^}]*)\\}"));
    for (;;) {
        const auto match = long_.match(QString::fromLatin1(text));
        if (!match.hasMatch())
            break;
        const QByteArray end = match.captured(2).toLatin1();
        text.replace(match.capturedStart(), match.capturedLength(),
                     QByteArray(match.captured(1).toInt() - end.size(), '*') + end);
    }
    static const QRegularExpression hashed(QStringLiteral("\\{H(16)?:([^}]*)\\}"));
    for (;;) {
        const auto match = hashed.match(QString::fromLatin1(text));
        if (!match.hasMatch())
            break;
        const QByteArray salt(match.captured(1).isEmpty() ? 20 : 16, '\x5a');
        text.replace(match.capturedStart(), match.capturedLength(),
                     hashedName(match.captured(2), salt).toUtf8());
    }
    const QByteArray type = keyText(presented).section(QLatin1Char(' '), 0, 0).toUtf8() + ' ';
    const QByteArray base64 = keyText(presented).section(QLatin1Char(' '), 1).toUtf8();
    text.replace("{Kcr}", type + base64.left(20) + '\r' + base64.mid(20));
    text.replace("{Kws}", type + base64.left(10) + '\v' + base64.mid(10, 10) + '\f' + base64.mid(20));
    text.replace("{Kctl}", type + base64.left(20) + '\x01' + base64.mid(20));
    text.replace("{Ktail}", type + (QByteArray::fromBase64(base64) + QByteArray(4, '\0')).toBase64());
    text.replace("{Kb64}", base64);
    text.replace("{K}", keyText(presented).toUtf8());
    text.replace("{O}", keyText(other).toUtf8());
    return text;
}

inline constexpr int knownHostsOtherPort = KnownHostsCase::otherPort;

// clang-format off
inline const KnownHostsCase knownHostsCases[] = {
    {"plain name on port 22", "alpha {K}\n", "alpha", 22, KnownHosts::Verdict::trusted},
    {"bracketed name and port", "[127.0.0.1]:{P} {K}\n", "127.0.0.1", knownHostsOtherPort, KnownHosts::Verdict::trusted},
    {"bracketed name is not port 22", "[alpha]:2222 {K}\n", "alpha", 22, KnownHosts::Verdict::unknown},
    // Off port 22 ssh also looks the bare host up, and takes from it the presented key alone.
    {"bare name listing the key off port 22", "127.0.0.1 {K}\n", "127.0.0.1", knownHostsOtherPort, KnownHosts::Verdict::trusted},
    {"bare name listing another key off port 22", "127.0.0.1 {O}\n", "127.0.0.1", knownHostsOtherPort, KnownHosts::Verdict::unknown},
    {"port name with another key outranks the bare name", "127.0.0.1 {K}\n[127.0.0.1]:{P} {O}\n", "127.0.0.1", knownHostsOtherPort, KnownHosts::Verdict::changed},
    {"bare name revoking the key off port 22", "127.0.0.1 {K}\n@revoked 127.0.0.1 {K}\n", "127.0.0.1", knownHostsOtherPort, KnownHosts::Verdict::revoked},
    {"hashed bare name on port 22", "{H:alpha} {K}\n", "alpha", 22, KnownHosts::Verdict::trusted},
    {"hashed bare name off port 22", "{H:127.0.0.1} {K}\n", "127.0.0.1", knownHostsOtherPort, KnownHosts::Verdict::trusted},
    {"hashed bracketed name", "{H:[127.0.0.1]:{P}} {K}\n", "127.0.0.1", knownHostsOtherPort, KnownHosts::Verdict::trusted},
    {"hashed bracketed name is not port 22", "{H:[alpha]:2222} {K}\n", "alpha", 22, KnownHosts::Verdict::unknown},
    {"hashed name with a trailing bar", "{H:alpha}| {K}\n", "alpha", 22, KnownHosts::Verdict::unknown},
    {"hashed name with a fourth piece", "{H:alpha}|x {K}\n", "alpha", 22, KnownHosts::Verdict::unknown},
    {"hashed name in a list", "{H:alpha},beta {K}\n", "alpha", 22, KnownHosts::Verdict::unknown},
    {"hashed name with a bad salt", "|1|%%%|AAAA {K}\n", "alpha", 22, KnownHosts::Verdict::unknown},
    {"hashed name with a salt of another length", "{H16:alpha} {K}\n", "alpha", 22, KnownHosts::Verdict::unknown},
    // ssh lower-cases the host it looks up, so a hash made of the lower-case name matches.
    {"hashed name of an upper-case host", "{H:alpha} {K}\n", "ALPHA", 22, KnownHosts::Verdict::trusted},
    {"upper-case pattern", "ALPHA {K}\n", "alpha", 22, KnownHosts::Verdict::trusted},
    {"upper-case host", "alpha {K}\n", "ALPHA", 22, KnownHosts::Verdict::trusted},
    {"star pattern", "*.lan {K}\n", "alpha.lan", 22, KnownHosts::Verdict::trusted},
    {"star pattern needs the whole name", "*.lan {K}\n", "alpha.lan.x", 22, KnownHosts::Verdict::unknown},
    {"question mark is one character", "alpha? {K}\n", "alpha1", 22, KnownHosts::Verdict::trusted},
    {"question mark needs a character", "alpha? {K}\n", "alpha", 22, KnownHosts::Verdict::unknown},
    {"question mark is only one character", "alpha? {K}\n", "alpha12", 22, KnownHosts::Verdict::unknown},
    // A matching negated pattern puts the whole line out of play, wherever it stands.
    {"negation first rejects", "!beta,*a {K}\n", "beta", 22, KnownHosts::Verdict::unknown},
    {"negation first leaves others", "!beta,*a {K}\n", "alpha", 22, KnownHosts::Verdict::trusted},
    {"negation after a match rejects too", "*a,!beta {K}\n", "beta", 22, KnownHosts::Verdict::unknown},
    {"negation after a match leaves others", "*a,!beta {K}\n", "alpha", 22, KnownHosts::Verdict::trusted},
    {"negated port among wildcard ports", "[127.0.0.1]:*,![127.0.0.1]:{P} {K}\n", "127.0.0.1", knownHostsOtherPort, KnownHosts::Verdict::unknown},
    {"wildcard domain with a negated host", "*.corp,!untrusted.corp {K}\n", "untrusted.corp", 22, KnownHosts::Verdict::unknown},
    {"negation keeps another key from counting as changed", "*a,!alpha {O}\n", "alpha", 22, KnownHosts::Verdict::unknown},
    {"pattern list", "gamma,alpha {K}\n", "alpha", 22, KnownHosts::Verdict::trusted},
    {"another key alone", "alpha {O}\n", "alpha", 22, KnownHosts::Verdict::changed},
    {"another key, then ours", "alpha {O}\nalpha {K}\n", "alpha", 22, KnownHosts::Verdict::trusted},
    // ssh skips an entry whose key it cannot read and calls the server new; the question here is
    // the one for a changed key, which asks the user for more care, never for less.
    {"key text that does not parse", "alpha ssh-ed25519 AAAAnotakey\n", "alpha", 22, KnownHosts::Verdict::changed, false},
    {"another server's key", "beta {O}\n", "alpha", 22, KnownHosts::Verdict::unknown},
    {"comment after the key", "alpha {K} root@alpha and more\n", "alpha", 22, KnownHosts::Verdict::trusted},
    {"several spaces between fields", "alpha   ssh-ed25519    {Kb64}\n", "alpha", 22, KnownHosts::Verdict::trusted},
    {"indented entry", "   alpha {K}   \n", "alpha", 22, KnownHosts::Verdict::trusted},
    {"tabs separate fields", "\talpha\tssh-ed25519 \t{Kb64}\n", "alpha", 22, KnownHosts::Verdict::trusted},
    {"two fields are no entry", "alpha ssh-ed25519\n", "alpha", 22, KnownHosts::Verdict::unknown},
    {"comment line", "# alpha {K}\n", "alpha", 22, KnownHosts::Verdict::unknown},
    {"indented comment line", "   # alpha {O}\n", "alpha", 22, KnownHosts::Verdict::unknown},
    {"cert-authority line neither trusts nor refuses", "@cert-authority alpha {O}\n", "alpha", 22, KnownHosts::Verdict::unknown},
    {"cert-authority line beside ours", "@cert-authority alpha {O}\nalpha {K}\n", "alpha", 22, KnownHosts::Verdict::trusted},
    {"unknown marker is no entry", "@trusted alpha {K}\n", "alpha", 22, KnownHosts::Verdict::unknown},
    {"revoked key outranks a trusting entry", "alpha {K}\n@revoked alpha {K}\n", "alpha", 22, KnownHosts::Verdict::revoked},
    {"revoked by wildcard", "@revoked * {K}\n", "alpha", 22, KnownHosts::Verdict::revoked},
    {"indented revoked line", "  @revoked alpha {K}\n", "alpha", 22, KnownHosts::Verdict::revoked},
    {"revoked for another server only", "@revoked beta {K}\nalpha {K}\n", "alpha", 22, KnownHosts::Verdict::trusted},
    {"revocation excluded by negation", "@revoked *,!alpha {K}\nalpha {K}\n", "alpha", 22, KnownHosts::Verdict::trusted},
    {"another key revoked", "@revoked alpha {O}\nalpha {K}\n", "alpha", 22, KnownHosts::Verdict::trusted},
    // Lines that are not UTF-8 are read like any other; they never hide the rest of the file.
    {"Latin-1 comment line and a revoked key", "# caf\xe9 \xab\xbb\nalpha {O}\n@revoked * {K}\n", "alpha", 22, KnownHosts::Verdict::revoked},
    {"Latin-1 comment line and a changed key", "# caf\xe9\nalpha {O}\n", "alpha", 22, KnownHosts::Verdict::changed},
    {"Latin-1 after the key", "alpha {K} root@caf\xe9\n", "alpha", 22, KnownHosts::Verdict::trusted},
    {"Latin-1 pattern in the list", "caf\xe9,alpha {K}\n", "alpha", 22, KnownHosts::Verdict::trusted},
    {"carriage returns and line feeds", "beta {O}\r\nalpha {K}\r\n", "alpha", 22, KnownHosts::Verdict::trusted},
    // ssh ends lines at line feeds only.
    {"carriage returns alone end no line", "beta {O}\ralpha {K}\r", "alpha", 22, KnownHosts::Verdict::unknown},
    {"form feed ends no line", "beta\f{K}\nbeta\falpha {K}\n", "alpha", 22, KnownHosts::Verdict::unknown},
    {"no final line feed", "beta {O}\nalpha {K}", "alpha", 22, KnownHosts::Verdict::trusted},
    {"blank lines", "\n\n  \nalpha {K}\n\n", "alpha", 22, KnownHosts::Verdict::trusted},
    {"empty file", "", "alpha", 22, KnownHosts::Verdict::unknown},
    // ssh's Base64 passes over white space inside the key word; spaces and tabs end it.
    {"carriage return inside the key word", "alpha {Kcr}\n", "alpha", 22, KnownHosts::Verdict::trusted},
    {"revoked key word with a carriage return inside", "alpha {K}\n@revoked alpha {Kcr}\n", "alpha", 22, KnownHosts::Verdict::revoked},
    {"vertical tab and form feed inside the key word", "alpha {Kws}\n", "alpha", 22, KnownHosts::Verdict::trusted},
    {"revoked key word with a vertical tab and a form feed inside", "@revoked * {Kws}\nalpha {K}\n", "alpha", 22, KnownHosts::Verdict::revoked},
    {"key word ending in a vertical tab", "alpha {K}\v\n", "alpha", 22, KnownHosts::Verdict::trusted},
    // A type word must be the key's type as it stands; ssh skips the line, here a key that cannot be read.
    {"carriage return inside the type", "alpha ssh-ed\r25519 {Kb64}\n", "alpha", 22, KnownHosts::Verdict::changed, false},
    {"carriage return between type and key", "alpha ssh-ed25519\r{Kb64}\n", "alpha", 22, KnownHosts::Verdict::unknown},
    // ssh drops a line whose blob holds bytes after the key; here, as a key that cannot be read, it
    // asks with a changed key's care.
    {"bytes after the key", "alpha {Ktail}\n", "alpha", 22, KnownHosts::Verdict::changed, false},
    {"damaged port entry hides no bare revocation", "[127.0.0.1]:{P} {Ktail}\n@revoked 127.0.0.1 {K}\n", "127.0.0.1", knownHostsOtherPort, KnownHosts::Verdict::revoked},
    // ssh takes the bare host's revocation only when "[host]:port" lists nothing, and skips a
    // revocation it cannot read: a "@revoked" line naming the host never lets it in silently here.
    {"port entry does not outrank a bare revocation", "[127.0.0.1]:{P} {K}\n@revoked 127.0.0.1 {K}\n", "127.0.0.1", knownHostsOtherPort, KnownHosts::Verdict::revoked, false},
    {"revocation with bytes after the key", "alpha {K}\n@revoked alpha {Ktail}\n", "alpha", 22, KnownHosts::Verdict::changed, false},
    {"revocation with another byte inside the key word", "alpha {K}\n@revoked alpha {Kctl}\n", "alpha", 22, KnownHosts::Verdict::changed, false},
    // ssh takes a list with a pattern of 1,023 bytes or more ("!" not counted) as naming no one.
    {"pattern of 1022 bytes", "{L:1022:alpha} {K}\n", "alpha", 22, KnownHosts::Verdict::trusted},
    {"pattern of 1023 bytes", "{L:1023:alpha} {K}\n", "alpha", 22, KnownHosts::Verdict::unknown},
    {"overlong pattern after the name", "alpha,{L:1023:zz} {K}\n", "alpha", 22, KnownHosts::Verdict::unknown},
    {"overlong pattern before the name", "{L:1023:zz},alpha {O}\n", "alpha", 22, KnownHosts::Verdict::unknown},
    {"negated pattern of 1022 bytes after its mark", "alpha,!{L:1022:zz} {K}\n", "alpha", 22, KnownHosts::Verdict::trusted},
    {"negated pattern of 1023 bytes after its mark", "alpha,!{L:1023:zz} {K}\n", "alpha", 22, KnownHosts::Verdict::unknown},
    {"overlong hosts field of short patterns", "{L:3:ab},{L:3:ab},{L:3:ab},{L:1000:x},{L:1000:y},{L:1000:z},alpha {K}\n", "alpha", 22, KnownHosts::Verdict::trusted},
    // A revocation counts by the names its patterns match, however long: ssh would let it pass.
    {"revocation with an overlong pattern", "alpha {K}\n@revoked alpha,{L:1023:zz} {K}\n", "alpha", 22, KnownHosts::Verdict::revoked, false},
};
// clang-format on

// A case's name as a test name.
inline std::string knownHostsCaseName(const KnownHostsCase& c)
{
    std::string name = c.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

} // namespace tavik::test
