/*
 * The reports settings page builds its form in code, fills it from "reportData.ini" when it is
 * constructed, and stores it again when it is destroyed. Reads go through one helper that opens
 * the array's group of a QbvSettingsFile. Writes go through a QbvSettingsWriter with
 * beginWriteArray. Export copies the stored file into a folder, and import and check read another
 * folder's copy of it. Before a build, writeReportInfo puts the stored values and the capture
 * times on a target object as properties. The logo is scaled to 50 by 50 and saved under the work
 * folder's "images" folder.
 */
#include "creportconfigwidget.h"

#include "CoreInterfaces.h"
#include "LoggingCategories.h"
#include "PacketInterfaces.h"
#include "qbvdialogparts.h"
#include "qbvformat.h"
#include "qbvownfiles.h"
#include "qbvsettingsfile.h"
#include "reportenvironment.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

// The file name is joined to the settings folder or to an export or import folder; the array name
// is the group that holds every key.
const char kDataFile[] = "reportData.ini";
const char kDataArray[] = "reportData";
// Used both for the label's fixed size and for the size of the saved logo.
constexpr int kLogoSize = 50;

} // namespace

// One stored copy of the page. The defaults, empty text and both checks off, are what
// writeReportInfo uses when there is no settings path.
struct CReportConfigWidget::ReportData {
    QString company;
    QString preName;
    QString creator;
    QString path;
    bool createTimeCheck = false;
    bool pictureCheck = false;
    QString picturePath;
};

namespace {

using ReportData = CReportConfigWidget::ReportData;

// Missing keys, and values that do not parse, keep the defaults.
ReportData readReportData(QbvSettingsFile& file)
{
    ReportData data;
    // Written as an array without entries: a size it claims is checked.
    file.entries(QLatin1String(kDataArray));
    // saveReportData writes through beginWriteArray without setting an index, so the keys sit
    // directly under the array's group; opening that group finds them.
    file.settings().beginGroup(QLatin1String(kDataArray));
    file.read(QStringLiteral("company"), &data.company);
    file.read(QStringLiteral("preName"), &data.preName);
    file.read(QStringLiteral("creator"), &data.creator);
    file.read(QStringLiteral("path"), &data.path);
    file.read(QStringLiteral("createTimeCheck"), &data.createTimeCheck);
    file.read(QStringLiteral("pictureCheck"), &data.pictureCheck);
    file.read(QStringLiteral("picturePath"), &data.picturePath);
    file.settings().endGroup();
    return data;
}

ReportData readReportData(const QString& iniPath)
{
    QbvSettingsFile file(iniPath, nullptr);
    const ReportData data = readReportData(file);
    file.report();
    return data;
}

} // namespace

// connectSlotsByName ties on_buttonPath_clicked and on_buttonChange_clicked to the buttons named
// "buttonPath" and "buttonChange", so setupUi must give them those names first. With no settings
// path, the page keeps setupUi's state: empty edits and the logo group checked.
CReportConfigWidget::CReportConfigWidget(QWidget* parent) : QWidget(parent)
{
    setupUi();
    QMetaObject::connectSlotsByName(this);
    const QString iniPath = reportSettingsPath(kDataFile);
    if (!iniPath.isEmpty())
        loadReportData(iniPath);
}

// Whatever the page shows is written here, including values taken in by an import.
CReportConfigWidget::~CReportConfigWidget()
{
    saveReportData();
}

void CReportConfigWidget::setupUi()
{
    setObjectName(QStringLiteral("CReportConfigWidget"));
    setWindowTitle(QStringLiteral("ReportConfigWidget"));
    resize(704, 170);
    setMaximumHeight(235);

    auto* verticalLayout2 = new QVBoxLayout(this);
    verticalLayout2->setObjectName(QStringLiteral("verticalLayout_2"));
    auto* group = new QGroupBox(tr("报表设置"), this);
    group->setObjectName(QStringLiteral("groupBox"));
    verticalLayout2->addWidget(group);

    auto* horizontalLayout = new QHBoxLayout(group);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    auto* verticalLayout = new QVBoxLayout();
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    auto* grid = new QGridLayout();
    grid->setObjectName(QStringLiteral("gridLayout"));

    // A null field leaves column 1 free for the caller, as the path row fills it with a layout.
    const auto addRow = [&](int row, const char* labelName, const QString& text, QWidget* field) {
        auto* label = new QLabel(text, group);
        label->setObjectName(QLatin1String(labelName));
        label->setFixedWidth(110);
        grid->addWidget(label, row, 0);
        if (field)
            grid->addWidget(field, row, 1);
    };
    const auto makeEdit = [&](const char* name) {
        auto* edit = new QLineEdit(group);
        edit->setObjectName(QLatin1String(name));
        edit->setMinimumWidth(220);
        return edit;
    };
    m_company = makeEdit("editCompany");
    m_preName = makeEdit("editPreName");
    m_creator = makeEdit("editCreator");
    m_path = makeEdit("editPath");
    // The operator cannot type the path; only setSavePath and showReportData change it.
    m_path->setEnabled(false);
    m_path->setReadOnly(true);
    m_path->setMaximumWidth(220);
    addRow(0, "label_2", tr("报表公司名称："), m_company);
    addRow(1, "label_3", tr("报表标题前缀："), m_preName);
    addRow(2, "label_4", tr("报表创建人员："), m_creator);
    // The narrow path edit keeps its "..." button beside it.
    auto* pathRow = new QHBoxLayout();
    pathRow->addWidget(m_path);
    auto* pathButton = new QPushButton(QStringLiteral("..."), group);
    pathButton->setObjectName(QStringLiteral("buttonPath"));
    pathButton->setFixedWidth(30);
    pathRow->addWidget(pathButton);
    pathRow->addStretch();
    addRow(3, "label_5", tr("报表保存路径："), nullptr);
    grid->addLayout(pathRow, 3, 1);
    verticalLayout->addLayout(grid);

    m_createTime = new QCheckBox(tr("显示报表生成时间"), group);
    m_createTime->setObjectName(QStringLiteral("checkCreateTime"));
    verticalLayout->addWidget(m_createTime);
    horizontalLayout->addLayout(verticalLayout);

    m_picture = new QGroupBox(tr("报表公司标识："), group);
    m_picture->setObjectName(QStringLiteral("groupPicture"));
    m_picture->setCheckable(true);
    m_picture->setChecked(true);
    m_picture->setMinimumWidth(220);
    m_picture->setMaximumWidth(225);
    auto* pictureLayout = new QHBoxLayout(m_picture);
    m_pictureLabel = new QLabel(tr("未设置"), m_picture);
    m_pictureLabel->setObjectName(QStringLiteral("labelPic"));
    m_pictureLabel->setFixedSize(kLogoSize, kLogoSize);
    m_pictureLabel->setFrameShape(QFrame::Box);
    m_pictureLabel->setScaledContents(true);
    m_pictureLabel->setAlignment(Qt::AlignCenter);
    pictureLayout->addWidget(m_pictureLabel);
    pictureLayout->addItem(new QSpacerItem(10, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* standard = new QLabel(tr("标准：50*50"), m_picture);
    standard->setObjectName(QStringLiteral("label"));
    pictureLayout->addWidget(standard);
    pictureLayout->addItem(new QSpacerItem(10, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* change = new QPushButton(tr("改变"), m_picture);
    change->setObjectName(QStringLiteral("buttonChange"));
    change->setMaximumWidth(80);
    change->setAutoDefault(false);
    change->setDefault(false);
    pictureLayout->addWidget(change);
    horizontalLayout->addWidget(m_picture);
}

void CReportConfigWidget::loadReportData(const QString& iniPath)
{
    showReportData(readReportData(iniPath));
}

// An empty stored path falls back to reportWorkFolder(). Because saveReportData writes the edit's
// text, that fallback is stored on the next save.
void CReportConfigWidget::showReportData(const ReportData& data)
{
    m_company->setText(data.company);
    m_preName->setText(data.preName);
    m_creator->setText(data.creator);
    m_savePath = data.path.isEmpty() ? reportWorkFolder() : data.path;
    m_path->setText(m_savePath);
    m_createTime->setChecked(data.createTimeCheck);
    m_picture->setChecked(data.pictureCheck);
    m_picturePath = data.picturePath;
    showPicture();
}

// A path that does not load, such as an empty or missing one, leaves the label with no pixmap.
void CReportConfigWidget::showPicture()
{
    const QPixmap picture(m_picturePath);
    if (picture.isNull())
        m_pictureLabel->setPixmap(QPixmap());
    else
        m_pictureLabel->setPixmap(picture);
    m_pictureLabel->repaint();
}

// The check states come from the widgets, and the path comes from the edit, not from m_savePath.
// The result depends on QbvSettingsFile::written after sync.
bool CReportConfigWidget::saveReportData()
{
    const QString iniPath = reportSettingsPath(kDataFile);
    if (iniPath.isEmpty())
        return false;
    QbvSettingsWriter writer(iniPath, nullptr);
    QSettings& settings = writer.settings();
    settings.beginWriteArray(QLatin1String(kDataArray));
    settings.setValue(QStringLiteral("company"), m_company->text());
    settings.setValue(QStringLiteral("preName"), m_preName->text());
    settings.setValue(QStringLiteral("creator"), m_creator->text());
    settings.setValue(QStringLiteral("path"), m_path->text());
    settings.setValue(QStringLiteral("createTimeCheck"), m_createTime->isChecked());
    settings.setValue(QStringLiteral("pictureCheck"), m_picture->isChecked());
    settings.setValue(QStringLiteral("picturePath"), m_picturePath);
    settings.endArray();
    settings.sync();
    if (QbvSettingsFile::written(settings))
        return true;
    qCWarning(reportsLog) << Q_FUNC_INFO << __LINE__ << "cannot write" << iniPath;
    return false;
}

// The values come from the stored file, not from the widgets, so edits made since the last save
// are not seen. The capture times stay 0 when the core analysis plug-in or its network config is
// missing.
void CReportConfigWidget::writeReportInfo(QObject* target)
{
    if (!target)
        return;
    const QString iniPath = reportSettingsPath(kDataFile);
    const ReportData data = iniPath.isEmpty() ? ReportData() : readReportData(iniPath);
    qint64 begin = 0;
    qint64 end = 0;
    if (auto* analyse = reportFindPlugin<CoreAnalyseInterface>(Q_FUNC_INFO)) {
        if (NetworkConfigInterface* network = analyse->networkConfigInterface()) {
            begin = network->captureStartTime();
            end = network->captureStopTime();
        }
    }
    target->setProperty("company", data.company);
    // The template puts the title right after the prefix: one dash between
    // them, also when the prefix was typed with its own.
    const bool joined = data.preName.isEmpty() || data.preName.endsWith(QLatin1Char('-'));
    target->setProperty("preName", joined ? data.preName : data.preName + QLatin1Char('-'));
    target->setProperty("creator", data.creator);
    target->setProperty("path", data.path);
    target->setProperty("beginTime", QbvFormat::formatDateTime(begin));
    target->setProperty("endTime", QbvFormat::formatDateTime(end));
    target->setProperty("createTime", QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    target->setProperty("createTimeCheck", data.createTimeCheck);
    target->setProperty("pictureCheck", data.pictureCheck);
    // Only the file name is passed: "/w/images/logo.png" gives "logo.png". setLogoPicture stores
    // the logo under the work folder's "images" folder.
    target->setProperty("pictureName", QFileInfo(data.picturePath).fileName());
}

void CReportConfigWidget::setExportSetting(const QString& folder)
{
    // Saving first makes the copied file hold what the page shows.
    saveReportData();
    const QString iniPath = reportSettingsPath(kDataFile);
    if (iniPath.isEmpty())
        return;
    // An export already in the folder is kept.
    QString why;
    if (!QbvOwnFiles::copyFile(iniPath, folder + QLatin1String(kDataFile), &why))
        qCWarning(reportsLog) << Q_FUNC_INFO << __LINE__ << "not copied to" << folder << why;
}

void CReportConfigWidget::setImportSetting(const QString& folder)
{
    QbvSettingsFile file(folder + QLatin1Char('/') + QLatin1String(kDataFile), nullptr);
    if (!file.exists())
        return;
    const ReportData data = readReportData(file);
    if (file.problems().isEmpty())
        showReportData(data);
}

// Reads only to collect the file's refusals; the page is left as it is.
void CReportConfigWidget::setCheckSetting(const QString& folder)
{
    QbvSettingsFile file(folder + QLatin1Char('/') + QLatin1String(kDataFile), nullptr);
    readReportData(file);
    m_refusals = file.refusals().join(QLatin1Char('\n'));
}

QString CReportConfigWidget::settingFile() const
{
    return QLatin1String(kDataFile);
}

// A cancelled dialog hands over an empty string, which is ignored.
void CReportConfigWidget::setSavePath(const QString& folder)
{
    if (folder.isEmpty())
        return;
    QString path = folder;
    // Trailing slashes go: "/data/reports//" becomes "/data/reports". The size check keeps a lone
    // "/" as it is.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    m_savePath = path;
    m_path->setText(path);
}

void CReportConfigWidget::on_buttonPath_clicked()
{
    // The dialog opens at the parent of the current folder: for "/data/reports" it opens at
    // "/data".
    setSavePath(QFileDialog::getExistingDirectory(this, tr("选择保存目录"), QFileInfo(m_savePath).absolutePath(),
                                                  QFileDialog::ShowDirsOnly));
}

bool CReportConfigWidget::setLogoPicture(const QString& chosen)
{
    if (chosen.isEmpty())
        return false;
    // A cancelled dialog gives an empty name, which has already returned false.
    QImageReader reader(chosen);
    const QImage picture = reader.read();
    if (picture.isNull()) {
        // The logo shown and stored stays as it was.
        qbvShowInformation(this, tr("无法使用 %1 作为报表公司标识：%2")
                                     .arg(QDir::toNativeSeparators(chosen), reader.errorString()));
        return false;
    }
    m_pictureLabel->setPixmap(QPixmap::fromImage(picture));
    const QString workFolder = reportWorkFolder();
    if (workFolder.isEmpty())
        return false;
    const QString folder = workFolder + QStringLiteral("images/");
    QDir().mkpath(folder);
    const QFileInfo source(chosen);
    m_picturePath = folder + source.fileName();
    // The aspect ratio is ignored, so a 200 by 100 picture becomes 50 by 50.
    const QImage logo = picture.scaled(kLogoSize, kLogoSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // The format is the source's suffix in lower case: "Logo.PNG" is saved as PNG to
    // "images/Logo.PNG".
    if (!logo.save(m_picturePath, source.suffix().toLower().toLatin1().constData()))
        return false;
    // Set only on success, so the next dialog opens in the folder of the last picture that was
    // stored.
    m_lastPictureSource = chosen;
    return true;
}

void CReportConfigWidget::on_buttonChange_clicked()
{
    setLogoPicture(QFileDialog::getOpenFileName(this, tr("打开图片"), QFileInfo(m_lastPictureSource).absolutePath(),
                                                tr("Image Files(*.jpg *.png)")));
}
