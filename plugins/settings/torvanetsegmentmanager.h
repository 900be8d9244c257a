// The operator's network segments: one item per named segment, each
// segment registered with the segment registry under its name (which then
// answers the analyses), kept in "netSegment.ini" and carried in the
// settings archive.
#pragma once

#include "SettingInterfaces.h"
#include "qbvnetsegmentmanager.h"

#include <QList>
#include <QString>

class QSettings;
class QbvSettingsFile;

// One configured segment; it owns its segment. While the item is in the
// manager's list, the registry holds the segment too: it is unregistered
// before the item is deleted.
class CNetSegmentSettingItem {
public:
    CNetSegmentSettingItem(const QString& name, const QString& position);
    ~CNetSegmentSettingItem();
    CNetSegmentSettingItem(const CNetSegmentSettingItem&) = delete;
    CNetSegmentSettingItem& operator=(const CNetSegmentSettingItem&) = delete;

    QString name;
    QString position;
    QbvIPV4NetSegment* segment;
};

class TORVANetSegmentManager : public QbvNetSegmentManager, public ImportExportSettingInterface {
    Q_OBJECT
public:
    // Segments an operator keeps at most. With the rules of a segment
    // (QbvIPV4NetSegment::kMostRules) and the bytes of the file
    // (QbvSettingsFile::kMostBytes) it bounds what is read of
    // "netSegment.ini" and what may be written to it alike.
    static constexpr int kMostSegments = 1000;

    // Created on the first call, with the application object as parent;
    // registers itself as an owner of exportable settings.
    static TORVANetSegmentManager* instance();
    ~TORVANetSegmentManager() override;

    // The list the segment table shows.
    const QList<CNetSegmentSettingItem*>& items() const;

    // Replaces the items by those of the file; a missing file gives none.
    // Entries without a name, with a name already taken or with the name of
    // a built-in group are skipped. A damaged file gives what could be read
    // of it and is kept aside (QbvSettingsFile::report). False, with the
    // items unchanged, when nothing could be read from what lies there.
    bool load(const QString& path);
    // False when the file cannot be written, or would not be read back
    // whole (nothing is written then).
    bool save(const QString& path);
    // Why the segments, with item in place of the one named oldName (or
    // added, when none has that name), could not be written and read back
    // whole: the operator's text, empty when they can.
    QString boundProblem(const QString& oldName, const CNetSegmentSettingItem* item) const;
    // False when newName is taken (by an item or a built-in group) and is
    // not oldName.
    bool isNameAvailable(const QString& oldName, const QString& newName) const;

    // List changes; each keeps the registry in step. The manager owns the
    // items handed in. appendItem and replaceItem refuse (and delete) an
    // item whose name is not available.
    bool appendItem(CNetSegmentSettingItem* item);
    bool replaceItem(int index, CNetSegmentSettingItem* item);
    void removeItem(int index);

    int order() override;
    QString displayName() override;
    void exportSetting(QString folder) override;
    // A folder without "netSegment.ini" keeps the configured segments; a
    // file with any problem changes nothing.
    bool importSetting(QString folder) override;
    SettingsCheck checkSetting(QString folder) override;

signals:
    // Emitted by load: a connected segment model performs the list change
    // (and the manager does it itself when none did).
    void addDataItem(CNetSegmentSettingItem* item);
    void clearData();

private:
    explicit TORVANetSegmentManager(QObject* parent);
    void removeAll();
    // The segments the file holds, new items that the caller owns; what
    // could not be taken is a problem of the file.
    static QList<CNetSegmentSettingItem*> readItems(QbvSettingsFile& file);
    static void writeItems(QSettings& settings, const QList<const CNetSegmentSettingItem*>& items);
    static QString boundProblemOf(const QList<const CNetSegmentSettingItem*>& items);
    void replaceItems(const QList<CNetSegmentSettingItem*>& items);

    QList<CNetSegmentSettingItem*> m_items;
};
