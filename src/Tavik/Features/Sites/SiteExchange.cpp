#include "Tavik/Features/Sites/SiteExchange.h"

#include "Tavik/Core/Json/JsonDecodeError.h"
#include "Tavik/Core/Json/JsonFields.h"
#include "Tavik/Core/Memory/LargePages.h"
#include "Tavik/Core/Memory/RoomAhead.h"
#include "Tavik/Core/Threads/ReadInBatches.h"
#include "Tavik/Features/Sites/BundleOutline.h"
#include "Tavik/Features/Sites/FileZillaParser.h"
#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/RealHome.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <memory>
#include <vector>

namespace tavik {

SiteExchange::Bundle SiteExchange::makeBundle(const QList<SiteFolder>& folders, const QList<Site>& sites,
                                              const QDateTime& now, const std::optional<MemoMap>& memos)
{
    Bundle bundle;
    bundle.exportedAt = now.toUTC().toString(Qt::ISODate);
    for (SiteFolder folder : folders) {
        folder.settings.identityFile.reset();
        folder.settings.storesPassword.reset();
        bundle.folders.append(std::move(folder));
    }
    for (Site site : sites) {
        site.settings.identityFile.reset();
        site.settings.storesPassword.reset();
        site.expandedPaths.clear();
        site.lastPath.reset();
        bundle.sites.append(std::move(site));
    }
    bundle.memos = memos;
    return bundle;
}

QByteArray SiteExchange::encode(const Bundle& bundle)
{
    QJsonArray folders;
    for (const SiteFolder& f : bundle.folders)
        folders.append(f.toJson());
    QJsonArray sites;
    for (const Site& s : bundle.sites)
        sites.append(s.toJson());
    QJsonObject root;
    root.insert(QLatin1String("formatVersion"), bundle.formatVersion);
    root.insert(QLatin1String("exportedAt"), bundle.exportedAt);
    root.insert(QLatin1String("folders"), folders);
    root.insert(QLatin1String("sites"), sites);
    if (bundle.memos) {
        const QJsonDocument memos = QJsonDocument::fromJson(MemoArray::encode(*bundle.memos));
        root.insert(QLatin1String("memos"), memos.array());
    }
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

namespace {

QString exchangeText(const char* text)
{
    return QCoreApplication::translate("Tavik", text);
}

// How much text of records one parse takes: large enough that the parser's own cost per call does
// not count, small enough that a cancel is heard soon.
constexpr qint64 batchBytes = 64 * 1024;
// A helper thread for every this many batches (1 MiB of records). A helper's start and its first
// touches of fresh memory cost more than it saves on fewer: with one for each of 8 processors, 10,000
// sites took 98 ms to read and plan, with one a MiB 56 ms, with none 73 ms.
constexpr std::size_t batchesPerHelper = 16;
// Small enough that the block is one the allocator reuses rather than fresh memory mapped for each
// count.
constexpr qint64 streamChunkBytes = 64 * 1024;
// A whole file is read this much at a time. The system copies one read in a single stretch that
// nothing else on that processor interrupts, and on a busy machine the window's thread may be waiting
// for that very processor: 100 MB at once kept it waiting for over 200 ms.
constexpr qint64 readPieceBytes = 1024 * 1024;

[[noreturn]] void throwFault(BundleOutline::Fault fault)
{
    switch (fault) {
    case BundleOutline::Fault::tooManySites:
    case BundleOutline::Fault::tooManyFolders:
        throw SiteExchange::Refused(
            exchangeText("%1 — 한 번에 들여올 수 있는 것은 사이트 %2개, 폴더 %3개까지다")
                .arg(fault == BundleOutline::Fault::tooManySites
                         ? exchangeText("사이트가 %1개를 넘는다").arg(SiteExchange::maxSites)
                         : exchangeText("폴더가 %1개를 넘는다").arg(SiteExchange::maxFolders))
                .arg(SiteExchange::maxSites)
                .arg(SiteExchange::maxFolders));
    case BundleOutline::Fault::notAnObject:
        throw JsonDecodeError("bundle: not an object");
    case BundleOutline::Fault::notJson:
    case BundleOutline::Fault::none:
        break;
    }
    throw JsonDecodeError("bundle: not JSON");
}

void requireLists(const BundleOutline& outline)
{
    if (!outline.hasFolderList() || !outline.hasSiteList())
        throw JsonDecodeError("bundle: folders or sites missing or not an array");
}

// The user's words for why a field does not read (the decoder's reasons are for developers).
QString reasonOf(const QString& reason)
{
    static const QHash<QString, const char*> sentences{
        {QStringLiteral("missing"), "빠져 있다"},
        {QStringLiteral("not a string"), "글이 아니다"},
        {QStringLiteral("not an integer"), "정수가 아니다"},
        {QStringLiteral("not a Boolean"), "true나 false가 아니다"},
        {QStringLiteral("not a UUID"), "UUID가 아니다"},
        {QStringLiteral("names no case"), "알 수 없는 값이다"},
        {QStringLiteral("not an array of strings"), "글의 목록이 아니다"},
        {QStringLiteral("not an object"), "객체가 아니다"},
    };
    const auto found = sentences.constFind(reason);
    return found == sentences.constEnd() ? reason : exchangeText(*found);
}

// A record that does not read, named with its place in the file, its name and the field itself
// ("port", not the "settings" that holds it), so the user can find it.
SiteExchange::Refused recordError(const char* kind, const char* recordName, const QJsonValue& record,
                                  qsizetype index, const JsonDecodeError& error)
{
    const QString what = QString::fromUtf8(error.what());
    const QString path = what.section(QStringLiteral(": "), 0, 0);
    const QString reason = reasonOf(what.section(QStringLiteral(": "), 1));
    const QString place = exchangeText("%1 %2번째").arg(exchangeText(kind)).arg(index + 1);
    if (!record.isObject())
        return SiteExchange::Refused(exchangeText("%1 항목이 객체가 아니다").arg(place));
    const QString field = path.section(u'.', -1);
    const QJsonValue nameValue = record.toObject().value(QLatin1String("name"));
    const QString name = DisplayName::of(nameValue.toString().left(80));
    const QString where = name.isEmpty() ? place : exchangeText("%1 '%2'").arg(place, name);
    // The value as the file has it, short, so that the user sees what was read.
    QString shown;
    // The decoder names the object that holds the field: the record itself, or its "settings" or
    // "serialDevice".
    const QString holder = path.section(u'.', 0, 0);
    QJsonValue value = record;
    if (holder != QLatin1String(recordName))
        value = value.toObject().value(holder);
    if (path.contains(u'.'))
        value = value.toObject().value(field);
    if (!value.isUndefined() && !value.isNull()) {
        shown = QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
        shown = shown.mid(1, shown.size() - 2).simplified();
        if (shown.size() > 40)
            shown = shown.left(40) + QStringLiteral("…");
    }
    if (shown.isEmpty())
        return SiteExchange::Refused(exchangeText("%1의 %2 값이 잘못되었다 (%3)").arg(where, field, reason));
    return SiteExchange::Refused(
        exchangeText("%1의 %2 값이 잘못되었다 (%3: %4)").arg(where, field, shown, reason));
}

// Parses the records of `spans` from `first` to `last` into `into`, in order. Records written plainly,
// as an export writes them, are read straight from the text; a run holding any other is parsed whole,
// which also names the first record that does not read.
template <typename Record, typename FromJson, typename FromPlainJson>
void parseRecords(const QByteArray& json, const QList<BundleOutline::Span>& spans, qsizetype first,
                  qsizetype last, Record* into, const char* kind, const char* recordName, FromJson fromJson,
                  FromPlainJson fromPlainJson)
{
    qsizetype plain = first;
    for (; plain < last; ++plain) {
        const BundleOutline::Span& span = spans[plain];
        auto record = fromPlainJson(QByteArrayView(json).sliced(span.begin, span.end - span.begin));
        if (!record)
            break;
        into[plain - first] = std::move(*record);
    }
    if (plain == last)
        return;
    const qint64 begin = spans[first].begin;
    const qint64 length = spans[last - 1].end - begin;
    QByteArray text;
    text.reserve(length + 2);
    text.append('[');
    text.append(QByteArrayView(json).sliced(begin, length));
    text.append(']');
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    text.clear();
    if (error.error != QJsonParseError::NoError || doc.array().size() != last - first)
        throw JsonDecodeError("bundle: not JSON");
    const QJsonArray values = doc.array();
    for (qsizetype i = 0; i < values.size(); ++i) {
        try {
            into[i] = fromJson(values[i]);
        } catch (const JsonDecodeError& e) {
            throw recordError(kind, recordName, values[i], first + i, e);
        }
    }
}

// Records parsed a batch at a time from their places in the text, each into its own place at the
// end of `out`, side by side by whatever helpers are free and the calling thread (see readInBatches).
template <typename Record, typename FromJson, typename FromPlainJson>
void readRecords(const QByteArray& json, const QList<BundleOutline::Span>& spans, const char* kind,
                 const char* recordName, QList<Record>& out, FromJson fromJson, FromPlainJson fromPlainJson,
                 const std::function<bool(qsizetype)>& next, const SiteExchange::StartHelper& startHelper)
{
    std::vector<qsizetype> ends;
    for (qsizetype first = 0; first < spans.size();) {
        qsizetype last = first + 1;
        while (last < spans.size() && spans[last].end - spans[first].begin <= batchBytes)
            ++last;
        ends.push_back(last);
        first = last;
    }
    // Filled in place, so that no record the calling thread reads is moved again.
    const qsizetype base = out.size();
    out.resize(base + spans.size());
    const auto helpers = std::min<std::size_t>(ends.size() / batchesPerHelper,
                                               std::size_t(std::max(1, QThread::idealThreadCount()) - 1));
    const bool read = readInBatches<Record>(
        std::move(ends), out.data() + base,
        [json, spans, kind, recordName, fromJson, fromPlainJson](qsizetype first, qsizetype last,
                                                                 Record* into) {
            parseRecords(json, spans, first, last, into, kind, recordName, fromJson, fromPlainJson);
        },
        next,
        startHelper ? startHelper
                    : [](std::function<void()>
                             help) { return QThreadPool::globalInstance()->tryStart(std::move(help)); },
        helpers);
    if (!read)
        throw SiteExchange::Cancelled{};
}

} // namespace

namespace {

[[noreturn]] void refuseAsTooLarge()
{
    throw SiteExchange::Refused(
        exchangeText("%1 MB를 넘는다").arg(SiteExchange::maxBundleBytes / (1024 * 1024)));
}

// The rest of `file` in one block, read `pieceBytes` at a time, each piece told to `piece` as it
// comes; refused at once past the bound. Sized by what the file holds now, not by the bound: a block
// as large as the bound is fresh memory the system maps and clears page by page, which costs a small
// bundle far more than reading it. One that grows while it is read still stops at the bound.
template <typename Piece> QByteArray readWhole(QIODevice& file, qint64 pieceBytes, Piece piece)
{
    QByteArray bytes;
    // One byte more than the file holds, so that its end is seen without growing the block.
    bytes.resize(std::clamp<qint64>(file.size() - file.pos(), 0, SiteExchange::maxBundleBytes) + 1);
    adviseLargePages(bytes.data(), std::size_t(bytes.size()));
    qint64 held = 0;
    for (;;) {
        if (held == bytes.size())
            bytes.resize(std::min<qint64>(2 * held, SiteExchange::maxBundleBytes + 1));
        const qint64 n = file.read(bytes.data() + held, std::min<qint64>(bytes.size() - held, pieceBytes));
        if (n < 0)
            throw SiteExchange::Unreadable{file.errorString()};
        if (n == 0)
            break;
        held += n;
        if (held > SiteExchange::maxBundleBytes)
            refuseAsTooLarge();
        piece(QByteArrayView(bytes.constData() + held - n, n));
    }
    bytes.resize(held);
    return bytes;
}

} // namespace

SiteExchange::Size SiteExchange::count(QIODevice& file, const Progress& progress,
                                       std::optional<Outlined>* keep)
{
    const qint64 total = file.size();
    // Past the bound nothing of it is read; one that grows while it is read stops at the bound.
    if (total > maxBundleBytes)
        throw Refused(exchangeText("%1 MB를 넘는다 (%2 MB)")
                          .arg(maxBundleBytes / (1024 * 1024))
                          .arg(total / (1024 * 1024)));
    const bool keeps = keep && !file.isSequential() && total <= maxKeptBytes;
    BundleOutline outline(keeps, maxSites, maxFolders);
    qint64 done = 0;
    const auto take = [&](QByteArrayView piece) {
        done += piece.size();
        if (!outline.feed(piece))
            throwFault(outline.fault());
        if (progress && !progress(done, std::max(total, done)))
            throw Cancelled{};
    };
    QByteArray kept;
    if (keeps) {
        kept = readWhole(file, streamChunkBytes, take);
    } else {
        QByteArray chunk(streamChunkBytes, Qt::Uninitialized);
        for (;;) {
            const qint64 n = file.read(chunk.data(), chunk.size());
            if (n < 0)
                throw Unreadable{file.errorString()};
            if (n == 0)
                break;
            if (done + n > maxBundleBytes)
                refuseAsTooLarge();
            take(QByteArrayView(chunk.constData(), n));
        }
    }
    if (!outline.finish())
        throwFault(outline.fault());
    requireLists(outline);
    const Size size{outline.folderCount(), outline.siteCount()};
    if (keeps)
        keep->emplace(Outlined{std::move(kept), std::move(outline)});
    return size;
}

QByteArray SiteExchange::readAll(QFile& file)
{
    return readWhole(file, readPieceBytes, [](QByteArrayView) {});
}

SiteExchange::Bundle SiteExchange::decode(const QByteArray& json, const Progress& progress,
                                          const StartHelper& startHelper, RoomAhead<Site>* siteRoom)
{
    // The structure first, in one pass that builds nothing: what does not fit is refused before any
    // record is read.
    BundleOutline outline(true, maxSites, maxFolders);
    if (!outline.feed(json) || !outline.finish())
        throwFault(outline.fault());
    requireLists(outline);
    return decode(Outlined{json, std::move(outline)}, progress, startHelper, siteRoom);
}

SiteExchange::Bundle SiteExchange::decode(const Outlined& text, const Progress& progress,
                                          const StartHelper& startHelper, RoomAhead<Site>* siteRoom)
{
    const QByteArray& json = text.json;
    const BundleOutline& outline = text.outline;
    // A list given twice: the parser takes the last, but still refuses a text whose earlier one
    // does not read. Rare enough to check the whole text for it.
    if (outline.replacedAList()) {
        QJsonParseError error;
        QJsonDocument::fromJson(json, &error);
        if (error.error != QJsonParseError::NoError)
            throw JsonDecodeError("bundle: not JSON");
    }

    // The other members, each parsed as the parser parses the whole text (a repeated key keeps its
    // last value).
    QJsonObject root;
    for (const BundleOutline::Member& member : outline.members()) {
        QByteArray text;
        text.append('[');
        text.append(member.rawKey);
        text.append(',');
        text.append(QByteArrayView(json).sliced(member.value.begin, member.value.end - member.value.begin));
        text.append(']');
        QJsonParseError error;
        const QJsonArray pair = QJsonDocument::fromJson(text, &error).array();
        if (error.error != QJsonParseError::NoError || pair.size() != 2)
            throw JsonDecodeError("bundle: not JSON");
        root.insert(pair[0].toString(), pair[1]);
    }
    const JsonFields f(root, "bundle");
    Bundle bundle;
    bundle.formatVersion = f.requiredInteger(QLatin1String("formatVersion"));
    bundle.exportedAt = f.requiredString(QLatin1String("exportedAt"));
    if (const auto memos = f.optional(QLatin1String("memos"))) {
        bundle.memos = MemoArray::decode(*memos);
        if (!bundle.memos)
            throw JsonDecodeError("bundle: memos not a flat array of identifiers and texts");
        for (auto it = bundle.memos->cbegin(); it != bundle.memos->cend(); ++it)
            if (it.value().size() > maxMemoCharacters)
                throw Refused(exchangeText("메모 하나가 %1자를 넘는다 (%2자)")
                                  .arg(maxMemoCharacters)
                                  .arg(it.value().size()));
    }

    const qint64 total = outline.folderCount() + outline.siteCount();
    qint64 done = 0;
    const auto next = [&] { return !progress || progress(done, total); };
    // Sized by the records the outline found, which are within the bounds.
    bundle.folders.reserve(outline.folderCount());
    readRecords(
        json, outline.folders(), "폴더", "folder", bundle.folders, &SiteFolder::fromJson,
        &SiteFolder::fromPlainJson,
        [&](qsizetype folders) {
            done = folders;
            return next();
        },
        startHelper);
    if (siteRoom) {
        QList<Site> room = siteRoom->take();
        if (room.isEmpty() && room.capacity() >= outline.siteCount())
            bundle.sites = std::move(room);
    }
    if (bundle.sites.capacity() < outline.siteCount()) {
        bundle.sites.reserve(outline.siteCount());
        adviseLargePages(bundle.sites.data(), std::size_t(bundle.sites.capacity()) * sizeof(Site));
    }
    readRecords(
        json, outline.sites(), "사이트", "site", bundle.sites, &Site::fromJson, &Site::fromPlainJson,
        [&](qsizetype sites) {
            done = bundle.folders.size() + sites;
            return next();
        },
        startHelper);
    return bundle;
}

QString SiteExchange::fileZillaSiteManagerPath()
{
    return fileZillaSiteManagerPath(RealHome::path());
}

QString SiteExchange::fileZillaSiteManagerPath(const QString& home)
{
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (configHome.isEmpty() || !configHome.startsWith(u'/')) // relative values are invalid by the XDG rules
        configHome = home + QStringLiteral("/.config");
    const QString current = configHome + QStringLiteral("/filezilla/sitemanager.xml");
    const QString legacy = home + QStringLiteral("/.filezilla/sitemanager.xml");
    return !QFileInfo::exists(current) && QFileInfo::exists(legacy) ? legacy : current;
}

SiteExchange::FileZillaReading SiteExchange::readFileZillaSites(const QString& path)
{
    FileZillaReading reading;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return reading;
    reading.found = true;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        reading.error = file.errorString();
        return reading;
    }
    FileZillaParser parser;
    if (!parser.parse(bytes))
        reading.error = parser.error();
    reading.sites = parser.sites();
    return reading;
}

} // namespace tavik
