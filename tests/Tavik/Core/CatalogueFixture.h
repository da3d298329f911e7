/*
 * GoogleTest builds a new fixture object for each test, so no catalogue or password carries over
 * between tests. Within one test, every store from openStore gets the same path and vault, so
 * opening a second one acts like a restart.
 */
#pragma once
// A store over a file in a fresh temporary folder, with an in-memory vault.
#include "Tavik/Core/Secrets/MemoryPasswordVault.h"
#include "Tavik/Core/SiteStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavik::test {

// Site names in the order given, for comparing query results.
inline QStringList names(const QList<Site>& sites)
{
    QStringList out;
    for (const Site& site : sites)
        out.append(site.name);
    return out;
}

class CatalogueFixture : public ::testing::Test {
protected:
    QString path() const { return dir.filePath(QStringLiteral("sites.json")); }

    std::unique_ptr<SiteStore> openStore() { return std::make_unique<SiteStore>(vault, path()); }

    void writeCatalogue(const QByteArray& data)
    {
        // Opening for writing truncates what was there, and the data is flushed when f goes out of
        // scope.
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    QByteArray catalogueBytes() const
    {
        QFile f(path());
        // A missing file and an empty one both give empty bytes; catalogueExists tells them apart.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    bool catalogueExists() const { return QFile::exists(path()); }
    void deleteCatalogue() { QFile::remove(path()); }

    // Only builds the value; the test itself has to add it to a store.
    static SiteFolder folder(const QString& name, std::optional<QUuid> parent = std::nullopt)
    {
        SiteFolder f;
        f.name = name;
        f.parentID = parent;
        return f;
    }

    static Site site(const QString& name, std::optional<QUuid> parent = std::nullopt)
    {
        Site s;
        s.name = name;
        s.parentID = parent;
        return s;
    }

    QTemporaryDir dir;
    std::shared_ptr<MemoryPasswordVault> vault = std::make_shared<MemoryPasswordVault>();
};

} // namespace tavik::test
