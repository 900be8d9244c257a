/*
 * The settings page for report delivery by mail and FTP. It builds its form in code, fills it from
 * the manager's settings when shown, and on confirm or test checks the fields, copies them into
 * the manager's settings and asks the manager to write them or post a test. A kept password stays
 * in its field only while the page's server, port and user, and for mail the CA certificates,
 * match what it was kept for; otherwise the field is cleared and its placeholder says why. The
 * manager's signals for tests, read passwords and saving drive the buttons and the label telling
 * where passwords went, and m_caDigest follows the certificates the mail field's password goes
 * with.
 */
#include "csendsettingwidget.h"

#include "csendreportmanager.h"
#include "csmtpclient.h"
#include "qbvdialogparts.h"
#include "scheduledialogs.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

namespace {

// Job type names shared with the manager and the send thread.
const char kMailTest[] = "MailTest";
const char kFtpTest[] = "FtpTest";
// The encryption item "无".
constexpr int kNoEncryption = 2;

// Labels belong to the form's translation context.
QString formText(const char* source)
{
    return QCoreApplication::translate("sendSettingWidget", source);
}

// Adds the label at column and the field beside it at column + 1, spanning span columns.
QLineEdit* addField(QGridLayout* grid, QWidget* parent, int row, int column, const char* label, const char* name,
                    int span = 1)
{
    grid->addWidget(new QLabel(formText(label), parent), row, column);
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    grid->addWidget(edit, row, column + 1, 1, span);
    return edit;
}

QLineEdit* passwordField(QLineEdit* edit)
{
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    return edit;
}

// The first empty field names the complaint; a null field needs nothing.
bool allFilled(std::initializer_list<std::pair<QLineEdit*, QString>> fields)
{
    for (const auto& field : fields) {
        if (field.first && field.first->text().isEmpty()) {
            // Stops at the first empty field, so only one complaint is shown.
            qbvAskToFillIn(field.first, field.second);
            return false;
        }
    }
    return true;
}

// The usual port of the encryption item.
QString mailPortOf(int encryptionIndex)
{
    // Combo indexes are one below the stored securityType: index 1 is type 2, which usualMailPort
    // maps to 465; indexes 0 and 2 give 25.
    return QString::number(SendReportSettings::usualMailPort(encryptionIndex + 1));
}

// Where the passwords in places are kept, and why one is in the file:
// "邮件密码和FTP密码保存在密钥环中。".
QString placesText(const CSendReportManager::Places& places)
{
    using Place = CSecretStore::Place;
    using Password = CSendReportManager::Password;
    // Groups the passwords by place in a fixed order of places, so two in one place share a
    // clause: mail in Keyring and FTP in FileSilent give two clauses joined by the separator. A
    // password missing from places counts as Nowhere, which is not listed, so it gives no clause.
    QStringList clauses;
    for (Place place : {Place::Keyring, Place::File, Place::FileNoKeyring, Place::FileSilent, Place::FileRefused}) {
        QStringList names;
        for (Password password : {Password::Mail, Password::Ftp}) {
            if (places.value(password, Place::Nowhere) == place)
                names << (password == Password::Mail ? formText("邮件密码") : formText("FTP密码"));
        }
        if (names.isEmpty())
            continue;
        QString clause = names.join(formText("和"));
        clause += place == Place::Keyring ? formText("保存在密钥环中") : formText("保存在仅本用户可读的文件中");
        if (place == Place::FileNoKeyring)
            clause += formText("（没有密钥环服务）");
        else if (place == Place::FileSilent)
            clause += formText("（密钥环没有应答，应答后即移入密钥环）");
        else if (place == Place::FileRefused)
            clause += formText("（密钥环已锁定或未能保存，打开后即移入密钥环）");
        clauses << clause;
    }
    // Empty when no password has a listed place, so callers can leave the line out.
    return clauses.isEmpty() ? QString() : clauses.join(formText("；")) + formText("。");
}

// A port is 1 to 65535: a field holding another number is named.
bool holdsPort(QLineEdit* field)
{
    // toInt gives 0 for empty or non-numeric text, which isPort rejects; the mask allows five
    // digits, so 99999 reaches here and is rejected too.
    if (SendReportSettings::isPort(field->text().trimmed().toInt()))
        return true;
    qbvAskToFillIn(field, QCoreApplication::translate("CSendSettingWidget", "端口应为 1 到 65535 之间的数字."));
    return false;
}

// The mail and FTP forms line up: their label columns are as wide as the
// widest label of either, the field columns share what is left alike.
void alignForms(QGridLayout* upper, QGridLayout* lower)
{
    // Columns 0 and 2 hold the labels in both grids.
    for (int column : {0, 2}) {
        int width = 0;
        for (QGridLayout* grid : {upper, lower}) {
            for (int index = 0; index < grid->count(); ++index) {
                int row = 0, at = 0, rows = 0, columns = 0;
                grid->getItemPosition(index, &row, &at, &rows, &columns);
                // Labels of this column alone, not the hint across the row.
                QWidget* label = qobject_cast<QLabel*>(grid->itemAt(index)->widget());
                if (label && at == column && columns == 1)
                    width = qMax(width, label->sizeHint().width());
            }
        }
        for (QGridLayout* grid : {upper, lower})
            grid->setColumnMinimumWidth(column, width);
    }
    for (QGridLayout* grid : {upper, lower}) {
        // The two field columns share the spare width alike.
        grid->setColumnStretch(1, 1);
        grid->setColumnStretch(3, 1);
    }
}

} // namespace

CSendSettingWidget::CSendSettingWidget(QWidget* parent) : QWidget(parent)
{
    // The fields must exist before they are filled; showEvent fills them again on each shown-anew.
    setupUi();
    showSettings();
    CSendReportManager* manager = CSendReportManager::instance();
    connect(manager, &CSendReportManager::testRunningChanged, this, &CSendSettingWidget::showTestRunning);
    connect(manager, &CSendReportManager::passwordsRead, this, &CSendSettingWidget::showReadPasswords);
    connect(manager, &CSendReportManager::savingChanged, this, &CSendSettingWidget::showSaving);
    // A test or a save started from an earlier page may still run.
    for (const char* type : {kMailTest, kFtpTest})
        showTestRunning(QLatin1String(type), manager->isTestRunning(QLatin1String(type)));
    showSaving(manager->isSaving());
}

void CSendSettingWidget::setupUi()
{
    setObjectName(QStringLiteral("sendSettingWidget"));
    setWindowTitle(QStringLiteral("Form"));
    resize(664, 391);
    auto* layout = new QVBoxLayout(this);

    m_mailGroupBox = new QGroupBox(formText("邮件发送设置"), this);
    m_mailGroupBox->setObjectName(QStringLiteral("mailGroupBox"));
    // The group's check box switches the channel; unchecking a checkable group box disables its
    // child widgets, test button included.
    m_mailGroupBox->setCheckable(true);
    m_mailGroupBox->setChecked(true);
    auto* mail = new QGridLayout(m_mailGroupBox);
    m_mailServerLineEdit = addField(mail, m_mailGroupBox, 0, 0, "邮件服务器：", "mailServerLineEdit", 3);
    mail->addWidget(new QLabel(formText("加密方式："), m_mailGroupBox), 1, 0);
    m_encryptComboBox = new QComboBox(m_mailGroupBox);
    m_encryptComboBox->setObjectName(QStringLiteral("encryptComboBox"));
    // The order matters: item index i is stored as securityType i + 1.
    m_encryptComboBox->addItems({QStringLiteral("TLS"), QStringLiteral("SSL"), formText("无")});
    mail->addWidget(m_encryptComboBox, 1, 1);
    m_mailPortLineEdit = addField(mail, m_mailGroupBox, 1, 2, "端口：", "mailPortLineEdit");
    // The default port is the usual one of the first encryption item.
    m_mailPortLineEdit->setInputMask(QStringLiteral("99999"));
    m_mailPortLineEdit->setText(QStringLiteral("25"));
    m_sendAddrLineEdit = addField(mail, m_mailGroupBox, 2, 0, "发信人地址：", "sendAddrLineEdit");
    m_mailUserNameLineEdit = addField(mail, m_mailGroupBox, 3, 0, "用户名：", "mailUserNameLineEdit");
    m_mailPasswordLineEdit = passwordField(addField(mail, m_mailGroupBox, 3, 2, "密码：", "mailPasswordLineEdit"));
    m_mailTestPushButton = new QPushButton(formText("测试"), m_mailGroupBox);
    m_mailTestPushButton->setObjectName(QStringLiteral("mailTestPushButton"));
    mail->addWidget(m_mailTestPushButton, 3, 4);
    m_reserveAddrLineEdit = addField(mail, m_mailGroupBox, 4, 0, "收信人地址：", "reserveAddrLineEdit", 4);
    mail->addWidget(new QLabel(formText("多个收信人地址之间请用“;”分隔。"), m_mailGroupBox), 5, 1, 1, 4);
    m_caFileLineEdit = addField(mail, m_mailGroupBox, 6, 0, "CA证书文件：", "caFileLineEdit", 4);
    m_caFileLineEdit->setPlaceholderText(formText("可选：服务器证书不由系统信任的机构签发时填写"));
    layout->addWidget(m_mailGroupBox);

    m_ftpGroupBox = new QGroupBox(formText("FTP上传设置"), this);
    m_ftpGroupBox->setObjectName(QStringLiteral("ftpGroupBox"));
    m_ftpGroupBox->setCheckable(true);
    m_ftpGroupBox->setChecked(false);
    auto* ftp = new QGridLayout(m_ftpGroupBox);
    m_ftpServerLineEdit = addField(ftp, m_ftpGroupBox, 0, 0, "FTP服务器：", "ftpServerLineEdit", 3);
    m_ftpPortLineEdit = addField(ftp, m_ftpGroupBox, 1, 0, "端口：", "ftpPortLineEdit");
    m_ftpPortLineEdit->setInputMask(QStringLiteral("99999"));
    m_ftpPortLineEdit->setText(QStringLiteral("21"));
    m_ftpUserNameLineEdit = addField(ftp, m_ftpGroupBox, 3, 0, "用户名：", "ftpUserNameLineEdit");
    m_ftpPasswordLineEdit = passwordField(addField(ftp, m_ftpGroupBox, 3, 2, "密码：", "ftpPasswordLineEdit"));
    m_ftpTestPushButton = new QPushButton(formText("测试"), m_ftpGroupBox);
    m_ftpTestPushButton->setObjectName(QStringLiteral("ftpTestPushButton"));
    ftp->addWidget(m_ftpTestPushButton, 3, 4);
    m_uploadAddrLineEdit = addField(ftp, m_ftpGroupBox, 4, 0, "上传路径：", "uploadAddrLineEdit", 3);
    layout->addWidget(m_ftpGroupBox);

    auto* row = new QHBoxLayout();
    m_placesLabel = new QLabel(this);
    m_placesLabel->setObjectName(QStringLiteral("passwordPlacesLabel"));
    m_placesLabel->setWordWrap(true);
    row->addWidget(m_placesLabel, 1);
    m_confirmPushButton = new QPushButton(formText("确定"), this);
    m_confirmPushButton->setObjectName(QStringLiteral("confirmPushButton"));
    row->addWidget(m_confirmPushButton);
    layout->addLayout(row);
    layout->addStretch();

    // Binds the on_<object name>_<signal> slots below to the widgets named above, so those object
    // names must stay as they are.
    QMetaObject::connectSlotsByName(this);
    // A password goes only where it was given for: the page's destination
    // changed, the kept one leaves its field.
    for (QLineEdit* field : {m_mailServerLineEdit, m_mailPortLineEdit, m_sendAddrLineEdit, m_caFileLineEdit,
                             m_ftpServerLineEdit, m_ftpPortLineEdit, m_ftpUserNameLineEdit})
        connect(field, &QLineEdit::textEdited, this, &CSendSettingWidget::followDestination);
    connect(m_encryptComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CSendSettingWidget::followDestination);
    // A password typed, or one the operator names another CA file for,
    // goes with the certificates its next check reads.
    for (QLineEdit* field : {m_mailPasswordLineEdit, m_caFileLineEdit})
        connect(field, &QLineEdit::textEdited, this, [this] { m_caDigest.clear(); });
}

void CSendSettingWidget::showEvent(QShowEvent* event)
{
    // Shown anew in the workspace, not when its minimised window comes
    // back: there the operator's edits stay as they were left.
    if (!event->spontaneous())
        showSettings();
    // Labels measure in the font of the style sheet only once shown.
    alignForms(qobject_cast<QGridLayout*>(m_mailGroupBox->layout()),
               qobject_cast<QGridLayout*>(m_ftpGroupBox->layout()));
    QWidget::showEvent(event);
}

// Every field, also of a channel that is off: edits that were not
// confirmed are dropped whole, never half.
void CSendSettingWidget::showSettings()
{
    // The page shows the stored passwords: read now if they can be, the
    // mail's only while its CA file holds the certificates it was given with.
    CSendReportManager::instance()->followCaFile();
    CSendReportManager::instance()->readUnreadPasswords();
    const SendReportSettings& settings = CSendReportManager::instance()->settings();
    m_mailGroupBox->setChecked(settings.sendMailEnabled);
    m_mailServerLineEdit->setText(settings.mailServer);
    // No encryption stored: the page's first item, as on a fresh page.
    const bool known = settings.securityType >= 1 && settings.securityType <= 3;
    // Setting the item resets the port field to that item's usual port through
    // on_encryptComboBox_currentIndexChanged, so the stored port is set after it.
    m_encryptComboBox->setCurrentIndex(known ? settings.securityType - 1 : 0);
    // The port deliveries take, also while none is stored.
    m_mailPortLineEdit->setText(QString::number(settings.mailPortInUse()));
    m_mailUserNameLineEdit->setText(settings.mailUserName);
    m_sendAddrLineEdit->setText(settings.sendAddr);
    m_mailPasswordLineEdit->setText(settings.mailPassword);
    // Starts as the stored digest, that of the password just put in the mail field.
    m_caDigest = settings.caDigest;
    // Recipients are joined with the separator the page's hint asks for.
    m_reserveAddrLineEdit->setText(settings.reserveAddrList.join(QStringLiteral("; ")));
    m_caFileLineEdit->setText(settings.caFile);
    m_ftpGroupBox->setChecked(settings.sendFtpEnabled);
    m_ftpServerLineEdit->setText(settings.ftpServer);
    m_ftpPortLineEdit->setText(QString::number(settings.ftpPortInUse()));
    m_ftpUserNameLineEdit->setText(settings.ftpUserName);
    m_ftpPasswordLineEdit->setText(settings.ftpPassword);
    m_uploadAddrLineEdit->setText(settings.uploadPosition);
    // Resets the flags followDestination uses, so a password cleared on an earlier visit is not
    // put back over the stored values.
    for (QLineEdit* field : {m_mailPasswordLineEdit, m_ftpPasswordLineEdit})
        field->setProperty("clearedForDestination", false);
    // Checks the filled destination against the kept one, clearing fields and setting their notes.
    followDestination();
}

// In the empty field itself: the page has no room for another row.
void CSendSettingWidget::showUnreadPasswords()
{
    const CSendReportManager* manager = CSendReportManager::instance();
    const std::pair<QLineEdit*, CSendReportManager::Password> fields[] = {
        {m_mailPasswordLineEdit, CSendReportManager::Password::Mail},
        {m_ftpPasswordLineEdit, CSendReportManager::Password::Ftp}};
    CSendReportManager::Places places;
    for (const auto& field : fields) {
        places.insert(field.second, manager->passwordPlace(field.second));
        // The kept one is for another destination than the page's.
        const CSendReportManager::Unread unread = isKeptForPage(field.second)
                                                      ? manager->passwordUnread(field.second)
                                                      : CSendReportManager::Unread::NoneForDestination;
        // Each case sets a placeholder, seen only while the field is empty, and a tooltip; No
        // clears both, which showReadPasswords takes as nothing waiting to be filled in.
        switch (unread) {
        case CSendReportManager::Unread::No:
            field.first->setPlaceholderText(QString());
            field.first->setToolTip(QString());
            break;
        case CSendReportManager::Unread::Reading:
            field.first->setPlaceholderText(formText("正在读取已保存的密码…"));
            field.first->setToolTip(QString());
            break;
        case CSendReportManager::Unread::KeptBack:
            field.first->setPlaceholderText(formText("无法从密钥环读取，已保存的密码仍保留"));
            field.first->setToolTip(formText(
                "无法从密钥环读取已保存的密码，该密码仍保留；密钥环解锁或在此重新输入之前，需要它的发送将失败。"));
            break;
        case CSendReportManager::Unread::NoKeyring:
            field.first->setPlaceholderText(formText("没有密钥环服务，已保存的密码无法读取"));
            field.first->setToolTip(formText("没有可用的密钥环服务，无法读取保存在密钥环中的密码，该密码仍保留；"
                                             "密钥环服务可用或在此重新输入之前，需要它的发送将失败。"));
            break;
        case CSendReportManager::Unread::FileUnreadable:
            field.first->setPlaceholderText(
                formText("无法读取保存密码的文件：%1").arg(manager->secretsFileProblem()));
            field.first->setToolTip(formText("保存密码的文件“%1”无法读取：%2；"
                                             "该文件可以读取或在此重新输入之前，需要它的发送将失败。")
                                        .arg(QDir::toNativeSeparators(manager->secretsFile()),
                                             manager->secretsFileProblem()));
            break;
        case CSendReportManager::Unread::NoneForDestination:
            field.first->setPlaceholderText(formText("请输入该服务器、端口和用户名的密码"));
            field.first->setToolTip(formText("密码只发往保存它时的服务器、端口和用户名；"
                                             "在此输入密码之前，发往现在设置的服务器的发送将失败，不会连接该服务器。"));
            break;
        case CSendReportManager::Unread::CaFileChanged:
            field.first->setPlaceholderText(formText("CA证书文件已改变，请重新输入密码"));
            field.first->setToolTip(formText("CA证书文件中的证书在保存密码后已改变；"
                                             "在此重新输入密码之前，邮件发送将失败，不会连接服务器。"));
            break;
        case CSendReportManager::Unread::CaFileNotBound:
            field.first->setPlaceholderText(formText("密码现与CA证书的内容绑定，请重新输入一次"));
            field.first->setToolTip(formText("此前保存的密码只与CA证书文件的路径绑定，需重新输入一次；"
                                             "在此输入之前，邮件发送将失败，不会连接服务器。"));
            break;
        }
    }
    // With why one is in the file: the keyring service is missing or did
    // not answer, which the operator can mend.
    if (!manager->isSaving())
        m_placesLabel->setText(placesText(places));
}

void CSendSettingWidget::showReadPasswords()
{
    const SendReportSettings& settings = CSendReportManager::instance()->settings();
    const std::pair<QLineEdit*, QString> fields[] = {{m_mailPasswordLineEdit, settings.mailPassword},
                                                     {m_ftpPasswordLineEdit, settings.ftpPassword}};
    const CSendReportManager::Password which[] = {CSendReportManager::Password::Mail,
                                                  CSendReportManager::Password::Ftp};
    for (int index = 0; index < 2; ++index) {
        const auto& field = fields[index];
        // Its note still shown, nothing typed over it, and the page's
        // destination the one the password was kept for.
        if (!field.first->placeholderText().isEmpty() && field.first->text().isEmpty() &&
            isKeptForPage(which[index])) {
            field.first->setText(field.second);
            if (field.first == m_mailPasswordLineEdit)
                m_caDigest = settings.caDigest;
        }
    }
    // A password read now has Unread::No, so this drops its placeholder.
    showUnreadPasswords();
}

SendReportSettings CSendSettingWidget::pageDestination() const
{
    // Starts from the stored settings, so what the form does not hold, such as caDigest, is that
    // of the kept password; the destination fields then come from the form. The mail's user is
    // sendAddr, the login, not the display name field.
    SendReportSettings page = CSendReportManager::instance()->settings();
    page.mailServer = m_mailServerLineEdit->text();
    page.securityType = m_encryptComboBox->currentIndex() + 1;
    // Empty text gives 0, which isKeptFor sees as no stored port.
    page.mailPort = m_mailPortLineEdit->text().trimmed().toInt();
    page.sendAddr = m_sendAddrLineEdit->text();
    page.ftpServer = m_ftpServerLineEdit->text();
    page.ftpPort = m_ftpPortLineEdit->text().trimmed().toInt();
    page.ftpUserName = m_ftpUserNameLineEdit->text();
    page.caFile = m_caFileLineEdit->text().trimmed();
    return page;
}

bool CSendSettingWidget::isKeptForPage(CSendReportManager::Password which) const
{
    return CSendReportManager::instance()->isKeptFor(which, pageDestination());
}

QLineEdit* CSendSettingWidget::passwordToCheck(QLineEdit* field, CSendReportManager::Password which) const
{
    const CSendReportManager::Unread unread = CSendReportManager::instance()->passwordUnread(which);
    const bool keptBack = unread != CSendReportManager::Unread::No && !noneForDestination(unread);
    // Null, needing nothing, when a password is kept for this destination but could not be read:
    // the manager keeps the saved one, so the field may stay empty. KeptBack with the destination
    // unchanged gives null; NoneForDestination gives the field, which must be filled.
    return keptBack && isKeptForPage(which) ? nullptr : field;
}

void CSendSettingWidget::followDestination()
{
    const SendReportSettings& settings = CSendReportManager::instance()->settings();
    const std::tuple<QLineEdit*, CSendReportManager::Password, QString> fields[] = {
        {m_mailPasswordLineEdit, CSendReportManager::Password::Mail, settings.mailPassword},
        {m_ftpPasswordLineEdit, CSendReportManager::Password::Ftp, settings.ftpPassword}};
    for (const auto& [field, which, kept] : fields) {
        const char cleared[] = "clearedForDestination";
        if (!isKeptForPage(which)) {
            // The page names another destination and the field still holds the kept password: it
            // is cleared and flagged; a typed one stays.
            if (!kept.isEmpty() && field->text() == kept) {
                field->clear();
                field->setProperty(cleared, true);
            }
        } else if (field->property(cleared).toBool()) {
            field->setProperty(cleared, false);
            if (field->text().isEmpty()) {
                field->setText(kept);
                if (field == m_mailPasswordLineEdit)
                    m_caDigest = settings.caDigest;
            }
        }
    }
    showUnreadPasswords();
}

bool CSendSettingWidget::checkCaFile()
{
    const QString path = m_caFileLineEdit->text().trimmed();
    // The file counts for an encrypted connection only.
    if (path.isEmpty() || m_encryptComboBox->currentIndex() == kNoEncryption)
        return true;
    QString read;
    // An empty problem means the file was read, with the certificates' digest in read.
    const QString problem = readCaFile(path, nullptr, &read);
    if (!problem.isEmpty()) {
        qbvShowInformation(nullptr, problem);
        return false;
    }
    CSendReportManager* manager = CSendReportManager::instance();
    // Told at each read, so a changed file also marks the stored password CaFileChanged.
    manager->takeCaFileRead(path, read);
    // Checked at every connection, however long the page stayed open: the
    // password goes only where the certificates it was given with vouch.
    // The kept one (also while the field stands for it) was given with
    // those it is kept for, one typed with those its first check read.
    const bool typed = m_mailPasswordLineEdit->isModified() && !m_mailPasswordLineEdit->text().isEmpty();
    const QString given = typed ? m_caDigest : manager->settings().caDigest;
    // An empty digest fits any file: a password typed before its first check takes the digest read
    // now.
    if (given.isEmpty() || given == read) {
        m_caDigest = read;
        return true;
    }
    // The password was given with other certificates: it is cleared and the operator asked to type
    // it again.
    m_mailPasswordLineEdit->clear();
    m_caDigest.clear();
    showUnreadPasswords();
    qbvAskToFillIn(m_mailPasswordLineEdit,
                   tr("CA证书文件“%1”中的证书在保存密码后已改变，请重新输入密码.").arg(path));
    return false;
}

void CSendSettingWidget::on_encryptComboBox_currentIndexChanged(int index)
{
    // Puts the item's usual port in the field, over a port typed before.
    m_mailPortLineEdit->setText(mailPortOf(index));
}

bool CSendSettingWidget::checkMailSettings()
{
    // A channel that is off is not checked; applyMailSettings then stores only that it is off.
    if (!m_mailGroupBox->isChecked())
        return true;
    // Stops at the first failure: empty fields, then the port range, then the CA file, which is
    // read only when the rest passes.
    return allFilled({{m_mailServerLineEdit, tr("邮件服务器不能为空.")},
                      {m_mailPortLineEdit, tr("端口不能为空.")},
                      {m_sendAddrLineEdit, tr("发信人地址不能为空.")},
                      {passwordToCheck(m_mailPasswordLineEdit, CSendReportManager::Password::Mail),
                       tr("密码不能为空.")},
                      {m_reserveAddrLineEdit, tr("收信人地址不能为空.")}}) &&
           holdsPort(m_mailPortLineEdit) && checkCaFile();
}

bool CSendSettingWidget::checkFtpSettings()
{
    if (!m_ftpGroupBox->isChecked())
        return true;
    return allFilled({{m_ftpServerLineEdit, tr("FTP服务器不能为空.")},
                      {m_ftpPortLineEdit, tr("端口不能为空.")},
                      {m_ftpUserNameLineEdit, tr("用户名不能为空.")},
                      {passwordToCheck(m_ftpPasswordLineEdit, CSendReportManager::Password::Ftp),
                       tr("密码不能为空.")}}) &&
           holdsPort(m_ftpPortLineEdit);
}

void CSendSettingWidget::applyMailSettings()
{
    CSendReportManager* manager = CSendReportManager::instance();
    SendReportSettings& settings = manager->settings();
    settings.sendMailEnabled = m_mailGroupBox->isChecked();
    // When off, the other stored mail fields stay as they were.
    if (!settings.sendMailEnabled)
        return;
    settings.mailServer = m_mailServerLineEdit->text();
    // Goes through the manager, which maps the item index to the stored type.
    manager->setSecurityIndex(m_encryptComboBox->currentIndex());
    settings.mailPort = m_mailPortLineEdit->text().trimmed().toInt();
    settings.mailUserName = m_mailUserNameLineEdit->text();
    settings.sendAddr = m_sendAddrLineEdit->text();
    settings.mailPassword = m_mailPasswordLineEdit->text();
    // Split on ';' alone: the spaces around each address stay in the entries.
    settings.reserveAddrList = m_reserveAddrLineEdit->text().split(QLatin1Char(';'));
    settings.caFile = m_caFileLineEdit->text().trimmed();
    settings.caDigest = m_caDigest;
}

void CSendSettingWidget::applyFtpSettings()
{
    SendReportSettings& settings = CSendReportManager::instance()->settings();
    settings.sendFtpEnabled = m_ftpGroupBox->isChecked();
    if (!settings.sendFtpEnabled)
        return;
    settings.ftpServer = m_ftpServerLineEdit->text();
    settings.ftpPort = m_ftpPortLineEdit->text().trimmed().toInt();
    settings.ftpUserName = m_ftpUserNameLineEdit->text();
    settings.ftpPassword = m_ftpPasswordLineEdit->text();
    settings.uploadPosition = m_uploadAddrLineEdit->text();
}

void CSendSettingWidget::on_mailTestPushButton_clicked()
{
    // The button is normally disabled while its test runs; this also covers a click that comes
    // before that.
    if (CSendReportManager::instance()->isTestRunning(QLatin1String(kMailTest)) || !checkMailSettings())
        return;
    // The manager's settings in memory take the form's values, since postTest posts the current
    // settings; nothing is written to the file here.
    applyMailSettings();
    CSendReportManager::instance()->postTest(QLatin1String(kMailTest));
}

void CSendSettingWidget::on_ftpTestPushButton_clicked()
{
    if (CSendReportManager::instance()->isTestRunning(QLatin1String(kFtpTest)) || !checkFtpSettings())
        return;
    applyFtpSettings();
    CSendReportManager::instance()->postTest(QLatin1String(kFtpTest));
}

void CSendSettingWidget::showTestRunning(const QString& type, bool running)
{
    const bool mail = type == QLatin1String(kMailTest);
    if (!mail && type != QLatin1String(kFtpTest))
        return;
    QPushButton* button = mail ? m_mailTestPushButton : m_ftpTestPushButton;
    const bool groupOn = (mail ? m_mailGroupBox : m_ftpGroupBox)->isChecked();
    button->setText(running ? formText("测试中…") : formText("测试"));
    // setEnabled(false) marks the button force-disabled, which re-enabling its group would not
    // undo; the lines below clear that mark.
    enableKeepingKeyboard(button, !running && groupOn);
    // Off with its group, as the group leaves it, so that it comes back
    // with the group.
    if (!running && !groupOn)
        button->setAttribute(Qt::WA_ForceDisabled, false);
}

void CSendSettingWidget::showSaving(bool saving)
{
    enableKeepingKeyboard(m_confirmPushButton, !saving);
    if (saving) {
        m_placesLabel->setText(formText("正在保存…"));
    } else {
        showUnreadPasswords();
    }
}

void CSendSettingWidget::enableKeepingKeyboard(QPushButton* button, bool enabled)
{
    // Disabling a focused button would move focus to the next widget; the page takes it instead
    // and remembers the button.
    if (!enabled && button->hasFocus()) {
        m_keyboardOwner = button;
        setFocus(Qt::OtherFocusReason);
    }
    button->setEnabled(enabled);
    // Re-enabled: focus returns to the button it was taken from.
    if (enabled && m_keyboardOwner == button) {
        m_keyboardOwner = nullptr;
        // Unless the operator went elsewhere meanwhile.
        if (hasFocus())
            button->setFocus(Qt::OtherFocusReason);
    }
}

void CSendSettingWidget::on_confirmPushButton_clicked()
{
    // Both channels are checked before anything is applied, so a failing one leaves the stored
    // settings as they were.
    if (CSendReportManager::instance()->isSaving() || !checkMailSettings() || !checkFtpSettings())
        return;
    applyMailSettings();
    applyFtpSettings();
    // Written at once: the settings must outlive a restart. The box comes
    // once the secret store has the passwords.
    const bool delivering = m_mailGroupBox->isChecked() || m_ftpGroupBox->isChecked();
    // The answer may come after the page is gone; then only a failure is shown, as a notice.
    QPointer<CSendSettingWidget> page(this);
    CSendReportManager::instance()->writeSettings(
        [page, delivering](const QString& failure, const CSendReportManager::Places& written) {
            if (!page) {
                if (!failure.isEmpty())
                    qbvShowUnaskedNotice(failure);
                return;
            }
            const QString kept = placesText(written);
            // A password that did not go into the keyring is told, with
            // why, also while nothing is delivered.
            const bool outsideKeyring = std::any_of(written.cbegin(), written.cend(), [](CSecretStore::Place place) {
                return place != CSecretStore::Place::Keyring;
            });
            // Where the passwords went, also when the settings were not saved.
            if (!failure.isEmpty())
                showScheduleError(page, failure + (kept.isEmpty() ? QString() : QLatin1Char('\n') + kept));
            else if (delivering || outsideKeyring)
                qbvShowInformation(page, tr("发送配置信息设置成功.") +
                                             (kept.isEmpty() ? QString() : QLatin1Char('\n') + kept));
        });
}
