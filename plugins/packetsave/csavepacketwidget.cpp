/*
 * Keeps one settings record for the packet save page. The record is read from the save ini file at
 * construction and written back only when the settings page sets the saveConfig property. The
 * widgets are built in code, and their change slots are bound by object name, so each edit lands
 * in the record at once. The free space of the save folder's volume is read at construction, on
 * each show and after each folder change, and it lowers the file size and file count maxima.
 * Prefix and AutoSave have no control here: they are merged from the file at save time unless an
 * import or updatePrefix set them.
 */
#include "csavepacketwidget.h"

#include "LoggingCategories.h"
#include "csavepacketthread.h"
#include "qbvformat.h"
#include "qbvownfiles.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace {

// Limits before the free space is known.
constexpr int kInitialMaxSize = 2048;
constexpr int kInitialMaxReel = 10000;
constexpr int kMaxSize = 1024;
// Bytes in one MiB, 1048576; the size box's value times this is one file's size in bytes.
constexpr quint64 kMiB = quint64(1) << 20;

QString formText(const char* text)
{
    return QCoreApplication::translate("savePacket", text);
}

QHBoxLayout* row(QVBoxLayout* rows)
{
    auto* layout = new QHBoxLayout;
    rows->addLayout(layout);
    return layout;
}

QLabel* label(QWidget* parent, const char* objectName)
{
    auto* widget = new QLabel(parent);
    widget->setObjectName(QLatin1String(objectName));
    return widget;
}

} // namespace

CSavePacketWidget::CSavePacketWidget(QWidget* parent) : QWidget(parent)
{
    // setupUi comes first because showing the settings runs through the spin box slots it binds;
    // at this point updateLimits returns at once, since no block size is known yet.
    setupUi();
    readSavePacketSettings(m_settings, savePacketIniPath());
    showSettings();
    // textEdited fires only for typing, never for the setText in showPath, so showing a path does
    // not loop back into the record.
    connect(packetSavePath, &QLineEdit::textEdited, this, &CSavePacketWidget::updatePacketSavePath);
    updateFreeSpace();
}

void CSavePacketWidget::setupUi()
{
    setObjectName(QStringLiteral("savePacket"));
    resize(678, 137);
    auto* outer = new QVBoxLayout(this);
    autoSave = new QGroupBox(this);
    autoSave->setObjectName(QStringLiteral("autoSave"));
    autoSave->setFlat(true);
    outer->addWidget(autoSave);
    auto* rows = new QVBoxLayout(autoSave);

    QHBoxLayout* first = row(rows);
    label_5 = label(autoSave, "label_5");
    first->addWidget(label_5);
    packetSavePath = new QLineEdit(autoSave);
    packetSavePath->setObjectName(QStringLiteral("packetSavePath"));
    packetSavePath->setEnabled(false);
    packetSavePath->setReadOnly(true);
    packetSavePath->setMinimumWidth(360);
    first->addWidget(packetSavePath);
    btnBrowse = new QPushButton(autoSave);
    btnBrowse->setObjectName(QStringLiteral("btnBrowse"));
    first->addWidget(btnBrowse);
    first->addStretch();

    QHBoxLayout* second = row(rows);
    second->addWidget(label(autoSave, "label"));
    diskSize = label(autoSave, "diskSize");
    second->addWidget(diskSize);
    second->addStretch();

    QHBoxLayout* third = row(rows);
    third->addWidget(label(autoSave, "label_2"));
    label_6 = label(autoSave, "label_6");
    third->addWidget(label_6);
    packetSize = new QSpinBox(autoSave);
    packetSize->setObjectName(QStringLiteral("packetSize"));
    packetSize->setRange(1, kInitialMaxSize);
    third->addWidget(packetSize);
    label_7 = label(autoSave, "label_7");
    third->addWidget(label_7);
    label_8 = label(autoSave, "label_8");
    third->addWidget(label_8);
    packetReel = new QSpinBox(autoSave);
    packetReel->setObjectName(QStringLiteral("packetReel"));
    packetReel->setRange(1, kInitialMaxReel);
    third->addWidget(packetReel);
    third->addStretch();

    retranslateUi();
    // Binds the on_<objectName>_<signal> slots by the object names set above, so renaming a widget
    // silently unbinds its slot; the ranges set earlier call no slot.
    QMetaObject::connectSlotsByName(this);
}

void CSavePacketWidget::retranslateUi()
{
    setWindowTitle(formText("Form"));
    autoSave->setTitle(formText("数据包保存"));
    label_5->setText(formText("保存到文件夹："));
    btnBrowse->setText(formText("..."));
    label_6->setText(formText("数据包保存大小(最大1024M)："));
    label_7->setText(formText("MB"));
    label_8->setText(formText("数据包文件个数："));
}

void CSavePacketWidget::showPath()
{
    packetSavePath->setText(m_settings.packetSavePath);
    packetSavePath->setToolTip(m_settings.packetSavePath);
}

// The spin boxes' change slots store the values and adjust the limits; the
// record then holds what the page shows.
void CSavePacketWidget::showSettings()
{
    showPath();
    // The size is set first so that its slot can cut the record's file count to the new maximum
    // before the count box shows it.
    packetSize->setValue(m_settings.packetSize);
    packetReel->setValue(m_settings.packetReel);
    // setValue clamps to the range and emits nothing for an unchanged value, so the record is
    // copied back from the boxes: before a volume is known, a stored size of 5000 is shown and
    // kept as 2048, and a stored 0 as 1.
    m_settings.packetSize = packetSize->value();
    m_settings.packetReel = packetReel->value();
}

QString CSavePacketWidget::savePath() const
{
    return packetSavePath->text();
}

bool CSavePacketWidget::freeSpaceOf(const QString& path, quint64* bytes, quint64* blockBytes, bool callersShare)
{
    if (path.isEmpty())
        return false;
    // A folder still to be made lies on the volume of its nearest existing
    // parent.
    QString probe = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (;;) {
        struct statvfs volume {};
        if (statvfs(QFile::encodeName(probe).constData(), &volume) == 0) {
            // The page tells all free bytes of the volume, not only those
            // of the caller.
            *bytes = static_cast<quint64>(callersShare ? volume.f_bavail : volume.f_bfree) * volume.f_frsize;
            *blockBytes = volume.f_frsize;
            return true;
        }
        // Only a missing path, or a file where a folder should be, walks up; any other failure,
        // such as no permission, gives up.
        if (errno != ENOENT && errno != ENOTDIR)
            return false;
        const QString parent = QFileInfo(probe).path();
        // QFileInfo::path of the root is the root itself, so the walk ends there: for
        // /data/new/run with only /data present, the probes are /data/new/run, /data/new and then
        // /data.
        if (parent == probe)
            return false;
        probe = parent;
    }
}

int CSavePacketWidget::reelLimit(quint64 freeBytes, quint64 blockBytes, int packetSize)
{
    const quint64 files =
        CSavePacketThread::filesThatFit(freeBytes, blockBytes, static_cast<quint64>(std::max(packetSize, 1)) * kMiB);
    // The spin box cannot go below one file.
    return static_cast<int>(std::clamp<quint64>(files, 1, INT_MAX));
}

QString CSavePacketWidget::folderAnswer(const QString& answer)
{
    if (answer.size() > 1 && answer.endsWith(QLatin1Char('/')))
        return answer.left(answer.size() - 1);
    return answer;
}

void CSavePacketWidget::showEvent(QShowEvent* event)
{
    updateFreeSpace();
    QWidget::showEvent(event);
}

void CSavePacketWidget::updateFreeSpace()
{
    QString text = tr("您磁盘的可用空间为: ");
    quint64 bytes = 0;
    quint64 blockBytes = 0;
    // A failed read keeps the last free space and block size, and with them the last maxima; the
    // label then shows only its leading text.
    if (freeSpaceOf(m_settings.packetSavePath, &bytes, &blockBytes)) {
        m_freeBytes = bytes;
        m_blockBytes = blockBytes;
        updateLimits();
        text += QbvFormat::FormatByte(static_cast<qint64>(bytes), QBV_BYTES_AUTO);
    }
    diskSize->setText(text);
}

void CSavePacketWidget::updateLimits()
{
    // A full volume is known too: it holds one file at most.
    if (m_blockBytes == 0 || m_settings.packetReel == 0)
        return;
    // Lowering a maximum below a box's value clamps it and emits valueChanged: a size of 2000
    // becomes 1024, its slot stores that and reenters updateLimits, and the count limit below is
    // then taken for 1024.
    packetSize->setMaximum(kMaxSize);
    const int maxReel = reelLimit(m_freeBytes, m_blockBytes, m_settings.packetSize);
    packetReel->setMaximum(maxReel);
    // The record's file count follows the lowered maximum, e.g. a count of 500 with room for 40
    // files becomes 40.
    m_settings.packetReel = std::min(m_settings.packetReel, maxReel);
}

void CSavePacketWidget::on_btnBrowse_clicked()
{
    const QString answer = QFileDialog::getExistingDirectory(
        this, tr("选择保存目录"), QFileInfo(m_settings.packetSavePath).path(), QFileDialog::ShowDirsOnly);
    if (answer.isEmpty())
        return;
    m_settings.packetSavePath = folderAnswer(answer);
    showPath();
    updateFreeSpace();
}

void CSavePacketWidget::on_packetSize_valueChanged(int value)
{
    m_settings.packetSize = value;
    updateLimits();
}

void CSavePacketWidget::on_packetReel_valueChanged(int value)
{
    m_settings.packetReel = value;
}

void CSavePacketWidget::updatePacketSavePath(QString strPath)
{
    m_settings.packetSavePath = strPath;
    updateFreeSpace();
}

void CSavePacketWidget::updatePrefix(QString strPrefix)
{
    m_settings.Prefix = strPrefix;
    m_holdsPrefix = true;
}

bool CSavePacketWidget::saveSettings()
{
    const QString iniPath = savePacketIniPath();
    // The save-path panel switches AutoSave: the page writes back what the
    // file holds now, not what it read when it was built.
    if (!m_holdsPrefix || !m_holdsAutoSave) {
        SavePacketSettings stored;
        readSavePacketSettings(stored, iniPath);
        if (!m_holdsPrefix)
            m_settings.Prefix = stored.Prefix;
        if (!m_holdsAutoSave)
            m_settings.AutoSave = stored.AutoSave;
    }
    // After a failed write the held flags stay, so the next save still writes the held values
    // rather than the file's.
    if (!writeSavePacketSettings(iniPath, m_settings))
        return false;
    m_holdsPrefix = false;
    m_holdsAutoSave = false;
    return true;
}

void CSavePacketWidget::setSaveConfig(const QString&)
{
    // The written value is ignored: a failed save leaves the page's title as the failure text, and
    // a successful one clears it.
    m_saveFailure = saveSettings() ? QString() : autoSave->title();
}

void CSavePacketWidget::setExportSetting(const QString& folder)
{
    // Writes the page's values first so that the copy carries them; if that write fails, the file
    // is copied as it stands, and a failed copy is only logged.
    saveSettings();
    const QString target = folder + QStringLiteral("/savePacket.ini");
    QString why;
    if (!QbvOwnFiles::copyFile(savePacketIniPath(), target, &why))
        qCWarning(packetSaveLog) << Q_FUNC_INFO << __LINE__ << "not copied to" << target << why;
}

void CSavePacketWidget::setImportSetting(const QString& folder)
{
    SavePacketSettings imported;
    const SettingsCheck check = readSavePacketFolder(folder, imported);
    // A folder with no settings file, or any refused value, leaves the page and its record
    // unchanged.
    if (check.files.isEmpty() || !check.refusals.isEmpty())
        return;
    m_settings = imported;
    // The archive's values stand until the next save.
    m_holdsPrefix = true;
    m_holdsAutoSave = true;
    showSettings();
    updateFreeSpace();
}

void CSavePacketWidget::setCheckSetting(const QString& folder)
{
    SavePacketSettings imported;
    // The record read here is dropped, so checking never changes the page or what it saves.
    m_refusals = readSavePacketFolder(folder, imported).refusals.join(QLatin1Char('\n'));
}
