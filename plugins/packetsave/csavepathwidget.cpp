/*
 * Mirrors AutoSave and the filter switch from the save ini file and writes them back at each
 * click, rereading the file first so that the folder, sizes and prefix it holds are kept. The
 * filter document comes from the operator's filter file. It goes to the network configuration
 * service whenever the filter is switched or edited, and an empty document is sent while the
 * filter is off. On each show the panel reloads the file, so a switch changed by another panel
 * shows up, and it tells the packet save service whether saving is on.
 */
#include "csavepathwidget.h"

#include "LoggingCategories.h"
#include "PacketInterfaces.h"
#include "SavePacketInterface.h"
#include "csimplefilterdialog.h"
#include "qbvownfiles.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDebug>
#include <QDomDocument>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <fcntl.h>

namespace {

QString formText(const char* text)
{
    return QCoreApplication::translate("savePath", text);
}

void showText(QLineEdit* edit, const QString& text)
{
    edit->setText(text);
    edit->setToolTip(text);
}

} // namespace

CSavePathWidget::CSavePathWidget(QWidget* parent) : QWidget(parent)
{
    setupUi();
    loadSettings();
}

void CSavePathWidget::setupUi()
{
    setObjectName(QStringLiteral("savePath"));
    resize(470, 67);
    auto* grid = new QGridLayout(this);
    packetCheckBox = new QCheckBox(this);
    packetCheckBox->setObjectName(QStringLiteral("packetCheckBox"));
    grid->addWidget(packetCheckBox, 0, 0);
    label_3 = new QLabel(this);
    label_3->setObjectName(QStringLiteral("label_3"));
    grid->addWidget(label_3, 0, 1);
    savePathLineEdit = new QLineEdit(this);
    savePathLineEdit->setObjectName(QStringLiteral("savePathLineEdit"));
    savePathLineEdit->setEnabled(false);
    grid->addWidget(savePathLineEdit, 0, 2);

    packetFilterCheckBox = new QCheckBox(this);
    packetFilterCheckBox->setObjectName(QStringLiteral("packetFilterCheckBox"));
    grid->addWidget(packetFilterCheckBox, 1, 0);
    filterPushButton = new QPushButton(this);
    filterPushButton->setObjectName(QStringLiteral("filterPushButton"));
    filterPushButton->setEnabled(false);
    grid->addWidget(filterPushButton, 1, 1);
    filterSummaryLineEdit = new QLineEdit(this);
    filterSummaryLineEdit->setObjectName(QStringLiteral("filterSummaryLineEdit"));
    filterSummaryLineEdit->setEnabled(false);
    grid->addWidget(filterSummaryLineEdit, 1, 2);

    retranslateUi();
    QMetaObject::connectSlotsByName(this);
}

void CSavePathWidget::retranslateUi()
{
    setWindowTitle(formText("Form"));
    packetCheckBox->setText(formText("数据包保存"));
    label_3->setText(formText("保存路径："));
    savePathLineEdit->setPlaceholderText(formText("请在系统设置中设置数据包保存路径"));
    packetFilterCheckBox->setText(formText("数据包过滤"));
    filterPushButton->setText(formText("过滤选项..."));
    filterSummaryLineEdit->setPlaceholderText(formText("未启用过滤器"));
}

bool CSavePathWidget::saved() const
{
    return packetCheckBox->isChecked();
}

bool CSavePathWidget::hasSetFilter() const
{
    return !(packetFilterCheckBox->isChecked() && m_filterDocument.isEmpty());
}

QString CSavePathWidget::savePath() const
{
    return savePathLineEdit->text();
}

void CSavePathWidget::loadSettings()
{
    const QString iniPath = savePacketIniPath();
    // Both records come from the same file, which replaces the panel's filter switch and summary
    // with the file's.
    readSavePacketSettings(m_settings, iniPath);
    readSavePacketFilterSettings(m_filter, iniPath);
}

// The panel owns only the two switches and the filter summary; the folder,
// sizes and prefix are written back as the file holds them now, so that a
// panel built earlier never undoes the settings page.
void CSavePathWidget::saveSettings()
{
    const QString iniPath = savePacketIniPath();
    SavePacketSettings settings;
    readSavePacketSettings(settings, iniPath);
    settings.AutoSave = m_settings.AutoSave;
    m_settings = settings;
    // The filter record is written as the panel holds it, so each save also stores its switch and
    // summary.
    writeSavePacketSettings(iniPath, m_settings, &m_filter);
}

void CSavePathWidget::showFilterSummary()
{
    showText(filterSummaryLineEdit, m_filter.FilterSummary);
}

void CSavePathWidget::applyFilter(const QString& document)
{
    if (NetworkConfigInterface* network = findNetworkConfig())
        network->setFilter(document);
}

void CSavePathWidget::showEvent(QShowEvent* event)
{
    // After refresh the box shows the file's AutoSave, so the service is told that value on every
    // show, also when it is off.
    refresh();
    if (SavePacketInterface* save = findSavePacket())
        save->setSaveEnabled(packetCheckBox->isChecked());
    QWidget::showEvent(event);
}

void CSavePathWidget::refresh()
{
    // Another panel (the plan dialog's) may have switched either box since
    // this one was built: the panel shows, and the run takes, what the file
    // holds now.
    loadSettings();
    // The folder saving writes to, as the settings page shows it: the
    // default one until another is set.
    showText(savePathLineEdit, loadSavePacketSettings().packetSavePath);
    // setChecked emits no clicked signal, so showing the file's value does not write it back
    // through on_packetCheckBox_clicked.
    packetCheckBox->setChecked(m_settings.AutoSave);
    if (m_settings.AutoSave) {
        saveSettings();
        if (SavePacketInterface* save = findSavePacket())
            save->setSaveEnabled(true);
    }
    packetFilterCheckBox->setChecked(m_filter.SetFilter);
    filterPushButton->setEnabled(m_filter.SetFilter);
    showFilterSummary();
    // The filter file is read anew on each show; when it is missing or not XML the document
    // becomes empty, and hasSetFilter then reports false while the switch is on.
    m_filterDocument = getFilterDocument();
    // With the switch off an empty document is sent, which clears the capture filter.
    applyFilter(m_filter.SetFilter ? m_filterDocument : QString());
    if (m_filter.SetFilter)
        saveSettings();
    savePathLineEdit->setCursorPosition(0);
    filterSummaryLineEdit->setCursorPosition(0);
}

void CSavePathWidget::on_packetCheckBox_clicked(bool bChecked)
{
    // Reloaded first so that the filter record written along with AutoSave is the file's current
    // one.
    loadSettings();
    m_settings.AutoSave = bChecked;
    saveSettings();
    if (SavePacketInterface* save = findSavePacket())
        save->setSaveEnabled(bChecked);
}

void CSavePathWidget::on_packetFilterCheckBox_clicked(bool bChecked)
{
    m_filter.SetFilter = bChecked;
    filterPushButton->setEnabled(bChecked);
    applyFilter(bChecked ? m_filterDocument : QString());
    saveSettings();
}

void CSavePathWidget::on_filterPushButton_clicked()
{
    CSimpleFilterDialog dialog(this);
    dialog.setDocument(m_filterDocument);
    // A rejected or closed dialog leaves the document, summary and switch unchanged.
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_filterDocument = dialog.getDocument();
    m_filter.FilterSummary = dialog.getFilterSummaryList();
    showFilterSummary();
    saveSettings();
    // The save above stored the new summary under the old switch state; the one below stores it
    // with the filter switched on, since accepting a filter switches it on even when it was off.
    m_filter.SetFilter = true;
    packetFilterCheckBox->setChecked(true);
    filterPushButton->setEnabled(true);
    applyFilter(m_filterDocument);
    saveSettings();
}

QString CSavePathWidget::getFilterDocument()
{
    // Only the operator's own file, and no pipe that would hold the page.
    QString why;
    const QbvOwnFiles::Descriptor own(QbvOwnFiles::openFile(AT_FDCWD, QFile::encodeName(simpleFiltersPath()), &why));
    QFile file;
    // DontCloseHandle leaves closing to the Descriptor; on failure the reason is logged and an
    // empty string returned without touching the kept document.
    if (own.fd() < 0 || !file.open(own.fd(), QIODevice::ReadOnly | QIODevice::Text, QFileDevice::DontCloseHandle)) {
        qCDebug(packetSaveLog) << "文件读取失败" << why;
        return QString();
    }
    QDomDocument document;
    if (!document.setContent(&file)) {
        file.close();
        qCDebug(packetSaveLog) << "XML 文件解析失败.";
        return QString();
    }
    file.close();
    // One-space indentation; the result becomes the kept document only after a successful parse.
    m_filterDocument = document.toString(1);
    return m_filterDocument;
}
