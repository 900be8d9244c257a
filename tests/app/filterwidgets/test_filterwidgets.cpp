// Rule widgets, protocol dialog and simple filter editor: what the
// operator may enter, what the editor writes, that the filter library
// reads it and matches the packets it should, and that the editor reads
// its own documents back.
#include "bvpfl.h"
#include "bvpre.h"
#include "cprotocoldialog.h"
#include "qbvaddressrulewidget.h"
#include "qbvportrulewidget.h"
#include "qbvsimplefilterwidget.h"
#include "qbvtableview.h"
#include "qbvtreeview.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPluginLoader>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Answers every message box as it opens and keeps "title|text".
class MessageCatcher : public QObject {
public:
    // Message boxes run their own event loop and block the widget call that opened them, so a 5 ms
    // timer looks for a modal QMessageBox from inside that loop, records it and closes it.
    MessageCatcher()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts.append(box->windowTitle() + QLatin1Char('|') + box->text());
                // Ending the box with Ok lets the blocked widget call return, so the test
                // continues as if the operator had answered.
                box->done(QMessageBox::Ok);
            }
        });
        m_timer.start(5);
    }
    // Returns every message caught so far, joined by newlines, and clears the list, so each test
    // compares only what it caused; with no messages it returns an empty string.
    QString take()
    {
        const QString all = texts.join(QLatin1Char('\n'));
        texts.clear();
        return all;
    }
    // Public, so a test can count messages without clearing them.
    QStringList texts;

private:
    QTimer m_timer;
};

// Runs action on the protocol dialog once it is shown modally. Found by
// class name: the editor's dialog is the widget library's, not this test's
// copy of the class.
void whenDialogShows(const std::function<void(QWidget*)>& action)
{
    // The timer has no parent and deletes itself once the dialog is found. It polls because exec
    // blocks the caller before the dialog exists to be reached.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, action] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog && dialog->inherits("CProtocolDialog")) {
            // Stopped before the action runs, so a click that opens a nested loop cannot fire the
            // action a second time.
            poll->stop();
            poll->deleteLater();
            action(dialog);
        }
    });
    poll->start(5);
}

QString warning(const QString& text)
{
    // Expected text of a warning box, in the "title|text" form MessageCatcher records.
    return QStringLiteral("错误|") + text;
}

QString information(const QString& text)
{
    // Expected text of an information box, in the same "title|text" form.
    return QStringLiteral("提示|") + text;
}

// An Ethernet/IPv4 frame to or from the given addresses and ports,
// recognised into a packet record.
class Packet {
public:
    // The protocol byte goes into the IP header; 6 selects the TCP tail and any other value the
    // UDP tail.
    Packet(const char* source, const char* destination, int protocol, quint16 sourcePort, quint16 destinationPort)
    {
        QByteArray frame = QByteArray::fromHex("020000000002 020000000001 0800");
        QByteArray ip = QByteArray::fromHex("4500 0030 0000 4000 40") + char(protocol) + QByteArray::fromHex("0000");
        ip += address(source) + address(destination);
        QByteArray transport;
        // Ports are written high byte first: 1500 gives the bytes 0x05 and 0xDC.
        transport += char(sourcePort >> 8) + QByteArray(1, char(sourcePort & 0xff));
        transport += char(destinationPort >> 8) + QByteArray(1, char(destinationPort & 0xff));
        transport += protocol == 6 ? QByteArray::fromHex("00000001 00000000 5002 2000 0000 0000")
                                   : QByteArray::fromHex("001c 0000");
        frame += ip + transport;
        // Frames shorter than 60 bytes are padded up to 60: a UDP frame of 42 bytes gains 18
        // zeros, a TCP frame of 54 gains 6. qMin keeps the count at zero for longer frames.
        frame += QByteArray(60 - qMin(60, frame.size()), '\0');
        // The frame sits after BV_PACKET::kHeaderLength zero bytes, the same offset passed to the
        // recogniser below, and 256 zero bytes follow it.
        m_buffer = QByteArray(BV_PACKET::kHeaderLength, '\0') + frame + QByteArray(256, '\0');
        // One recognising context is created and freed for this single packet.
        BVPRE_RECOGNISING_CONTEXT* context = BVPRE_CreateRecognisingContext();
        m_packet = BVPRE_RecognisePacketEx(reinterpret_cast<unsigned char*>(m_buffer.data()),
                                           BV_PACKET::kHeaderLength, static_cast<unsigned short>(frame.size()),
                                           BV_PACKET_MEDIUM_ETHERNET, context);
        BVPRE_FreeRecognisingContext(context);
    }
    // Null when recognition fails; matches treats that as no match.
    const BV_PACKET* record() const { return m_packet; }

private:
    static QByteArray address(const char* text)
    {
        QByteArray bytes;
        for (const QString& part : QString::fromLatin1(text).split(QLatin1Char('.')))
            bytes.append(char(part.toInt()));
        return bytes;
    }
    QByteArray m_buffer;
    BV_PACKET* m_packet = nullptr;
};

// Both values go through the property system, as a stored rule would set them. The type is set
// first because changing the type clears the value, as addressWidgetKinds shows.
void setAddress(QbvAddressRuleWidget* widget, int type, const QString& value)
{
    widget->setProperty("addrType", type);
    widget->setProperty("addrValue", value);
}

void setPort(QbvPortRuleWidget* widget, int type, const QString& value)
{
    widget->setProperty("portType", type);
    widget->setProperty("portValue", value);
}

QString protocolName(quint16 number)
{
    // The lookup's result is read without a null check, so this is only called with numbers the
    // library knows.
    return QString::fromUtf16(BVPRE_GetProtocolInfo(number)->shortName);
}

} // namespace

class TestFilterWidgets : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void addressWidgetKinds();
    void addressWidgetCorrectsWhileTyping();
    void addressSubmitCheck_data();
    void addressSubmitCheck();
    void portSubmitCheck_data();
    void portSubmitCheck();
    void protocolDialogTranslatesNumbers();
    void protocolDialogButtons_data();
    void protocolDialogButtons();
    void protocolDialogOpensInItsList();
    void editorDocumentsMatch_data();
    void editorDocumentsMatch();
    void editorSummary_data();
    void editorSummary();
    void editorReloadsItsDocument();
    void editorChecksBeforeBuilding();
    void editorPicksAndRemovesProtocols();

private:
    // Created once the plugin is loaded and kept for every test function, so message boxes from
    // any test are answered and recorded.
    std::unique_ptr<MessageCatcher> m_messages;
};

void TestFilterWidgets::initTestCase()
{
    QPluginLoader loader(QStringLiteral(TORVA_MODELS_PLUGIN));
    // The test stops with the loader's error text if the plugin named by TORVA_MODELS_PLUGIN does
    // not load.
    QVERIFY2(loader.instance(), qPrintable(loader.errorString()));
    m_messages = std::make_unique<MessageCatcher>();
}

void TestFilterWidgets::addressWidgetKinds()
{
    QbvAddressRuleWidget widget;
    auto* list = widget.findChild<QComboBox*>();
    auto* field = widget.findChild<QLineEdit*>();
    // Five kinds while the any-address choice is offered; that choice is the default and leaves
    // the field disabled.
    QCOMPARE(list->count(), 5);
    QCOMPARE(list->currentText(), QStringLiteral("任意地址"));
    QVERIFY(!field->isEnabled());
    QVERIFY(field->text().isEmpty());

    // Dropping the any-address choice leaves four kinds and selects the first remaining one, whose
    // field takes a MAC address.
    widget.setHasArbitraryAddress(false);
    QCOMPARE(list->count(), 4);
    QCOMPARE(list->currentText(), QStringLiteral("物理地址"));
    QCOMPARE(field->placeholderText(), QStringLiteral("00:00:00:00:00:00"));
    QVERIFY(field->isEnabled());

    widget.setHasArbitraryAddress(true);
    widget.setAddrType(2);
    QCOMPARE(list->currentText(), QStringLiteral("IP地址"));
    widget.setAddrValue(QStringLiteral("10.1.2.3"));
    // Setting the same kind again keeps the value; switching to another kind clears it.
    widget.setAddrType(2);
    QCOMPARE(widget.addrValue(), QStringLiteral("10.1.2.3"));
    widget.setAddrType(3);
    QVERIFY(widget.addrValue().isEmpty());
    QCOMPARE(m_messages->take(), QString());
}

void TestFilterWidgets::addressWidgetCorrectsWhileTyping()
{
    QbvAddressRuleWidget widget;
    // A part above 255 is clamped to 255 as it is entered, with one warning that names the wrong
    // value.
    setAddress(&widget, 2, QStringLiteral("300.1.1.1"));
    QCOMPARE(widget.addrValue(), QStringLiteral("255.1.1.1"));
    QCOMPARE(m_messages->take(), warning(QStringLiteral("300不是有效项. 请指定一个介于0和255之间的值.")));

    setAddress(&widget, 3, QStringLiteral("1.1.1.1-1.1.1.300"));
    QCOMPARE(widget.addrValue(), QStringLiteral("1.1.1.1-1.1.1.255"));
    // The second address of a range is corrected the same way, with one message.
    QCOMPARE(m_messages->texts.size(), 1);
    m_messages->take();
}

void TestFilterWidgets::addressSubmitCheck_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("message");
    const QString badIp = QStringLiteral("不是有效IP地址.");
    const QString badMac = QStringLiteral("不是有效物理地址.");
    QTest::newRow("any, text ignored") << 0 << "junk" << true << "";
    QTest::newRow("empty value") << 2 << "" << false << information(QStringLiteral("请设置地址规则！"));
    QTest::newRow("single address") << 2 << "192.168.0.1" << true << "";
    QTest::newRow("three parts") << 2 << "1.2.3" << false << warning("1.2.3" + badIp);
    QTest::newRow("five parts") << 2 << "1.2.3.4.5" << false << warning("1.2.3.4.5" + badIp);
    QTest::newRow("empty part") << 2 << "1..3.4" << false << warning("1..3.4" + badIp);
    QTest::newRow("letters") << 2 << "a.b.c.d" << false << warning("a.b.c.d" + badIp);
    QTest::newRow("MAC, mixed case") << 1 << "00:1a:2B:3c:4D:5e" << true << "";
    QTest::newRow("17 characters, not a MAC") << 1 << "00-1a-2B-3c-4D-5e" << false
                                               << warning("00-1a-2B-3c-4D-5e" + badMac);
    QTest::newRow("MAC, bad digit") << 1 << "00:1a:2B:3c:4D:5g" << false << warning("00:1a:2B:3c:4D:5g" + badMac);
    QTest::newRow("range") << 3 << "10.0.0.1-10.0.0.9" << true << "";
    // A range without its second address is rejected without any message.
    QTest::newRow("range without second part") << 3 << "1.1.1.1" << false << "";
    QTest::newRow("range, bad first part") << 3 << "1.1.1-2.2.2.2" << false << warning("1.1.1" + badIp);
    QTest::newRow("address and mask") << 4 << "10.0.0.0/255.0.0.0" << true << "";
    // Only the failing part is named: for an address and mask, the message quotes the mask alone.
    QTest::newRow("mask of three parts") << 4 << "10.0.0.0/255.0.0" << false << warning("255.0.0" + badIp);
}

void TestFilterWidgets::addressSubmitCheck()
{
    QFETCH(int, kind);
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    QFETCH(QString, message);

    QbvAddressRuleWidget widget;
    // The kind is set before the value because changing the kind clears the value.
    widget.setAddrType(kind);
    // Text set by the program passes no validator, as a stored rule would.
    widget.findChild<QLineEdit*>()->setValidator(nullptr);
    widget.setAddrValue(value);
    QCOMPARE(widget.submitCheck(), accepted);
    QCOMPARE(m_messages->take(), message);
    // submitCheck does not alter the value, even when it rejects it.
    QCOMPARE(widget.addrValue(), value);
}

void TestFilterWidgets::portSubmitCheck_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("message");
    const QString badRange = QStringLiteral("端口范围不正确.");
    QTest::newRow("any, text ignored") << 0 << "junk" << true << "";
    QTest::newRow("empty value") << 1 << "" << false << information(QStringLiteral("请先设置端口."));
    QTest::newRow("single port") << 1 << "80" << true << "";
    // 70000 is above the largest 16-bit port, 65535, so it fails as a bad range.
    QTest::newRow("single port too large") << 1 << "70000" << false << warning("70000" + badRange);
    QTest::newRow("equal bounds") << 2 << "100-100" << true << "";
    // Equal bounds pass, but a lower bound above the upper one fails.
    QTest::newRow("bounds reversed") << 2 << "200-100" << false << warning("200-100" + badRange);
    QTest::newRow("three bounds") << 2 << "1-2-3" << false << warning("1-2-3" + badRange);
    QTest::newRow("two ports") << 3 << "80,443" << true << "";
    QTest::newRow("one port in a list") << 3 << "80" << true << "";
    // Duplicates are found by text: "80,80" is rejected, while "80,080" names port 80 twice and
    // still passes.
    QTest::newRow("same text twice") << 3 << "80,80" << false << warning(QStringLiteral("80,80包含重复端口."));
    QTest::newRow("same number, other text") << 3 << "80,080" << true << "";
    QTest::newRow("not a number") << 3 << "80,http" << false << warning("80,http" + badRange);
}

void TestFilterWidgets::portSubmitCheck()
{
    QFETCH(int, kind);
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    QFETCH(QString, message);

    QbvPortRuleWidget widget;
    widget.setPortType(kind);
    widget.setPortValue(value);
    QCOMPARE(widget.submitCheck(), accepted);
    QCOMPARE(m_messages->take(), message);
}

void TestFilterWidgets::protocolDialogTranslatesNumbers()
{
    CProtocolDialog dialog;
    auto* view = dialog.findChild<QbvTreeView*>(QStringLiteral("qbvTreeView"));
    // The dialog opens in list mode, with two columns and a first column 150 wide.
    QCOMPARE(dialog.findChild<QComboBox*>()->currentText(), QStringLiteral("列表"));
    QCOMPARE(view->model()->columnCount(), 2);
    QCOMPARE(view->columnWidth(0), 150);
    QVERIFY(dialog.selectedList().isEmpty());

    // The unknown number 49999 is dropped. The result lists number, short name and long name for
    // each protocol in the library's table order, not in the order given.
    dialog.setSelectedList({QStringLiteral("700"), QStringLiteral("600"), QStringLiteral("49999")});
    QStringList expected;
    for (unsigned short i = 0; i < BVPRE_GetProtocolListCount(); ++i) {
        const BVPRE_PROTOCOL_INFO* info = BVPRE_GetProtocolListAt(i);
        if (info->number == 600 || info->number == 700)
            expected << QString::number(info->number) << QString::fromUtf16(info->shortName)
                     << QString::fromUtf16(info->longName);
    }
    QCOMPARE(dialog.selectedList(), expected);

    // Tree mode shows one column; back in list mode, the column width and the selection are
    // restored.
    dialog.protocolModeComboBox->setCurrentIndex(1);
    QCOMPARE(dialog.displayMode(), 1);
    QCOMPARE(view->model()->columnCount(), 1);
    dialog.protocolModeComboBox->setCurrentIndex(0);
    QCOMPARE(dialog.displayMode(), 0);
    QCOMPARE(view->columnWidth(0), 150);
    QCOMPARE(dialog.selectedList(), expected);
}

void TestFilterWidgets::protocolDialogButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("result");
    QTest::newRow("confirm") << "confirmPushButton" << 1;
    QTest::newRow("cancel") << "cancelPushButton" << 0;
    // Confirm ends exec with 1; cancel and the close button in the title bar both end it with 0.
    QTest::newRow("close in the title bar") << "toolButton" << 0;
}

void TestFilterWidgets::protocolDialogButtons()
{
    QFETCH(QString, button);
    QFETCH(int, result);
    CProtocolDialog dialog;
    // Each shows what it does, in words or in a picture.
    const auto* face = dialog.findChild<QAbstractButton*>(button);
    // Each button must show a text or an icon that renders at 16 by 16.
    QVERIFY(!face->text().isEmpty() || !face->icon().pixmap(QSize(16, 16)).isNull());
    // The click is queued before exec, because exec blocks; the poll fires inside exec's event
    // loop.
    whenDialogShows([button](QWidget* shown) {
        shown->findChild<QAbstractButton*>(button)->click();
    });
    QCOMPARE(dialog.exec(), result);
}

// The keyboard starts in the list, on its first protocol; Tab and the
// arrows never land on the title row's buttons.
void TestFilterWidgets::protocolDialogOpensInItsList()
{
    CProtocolDialog dialog;
    auto* view = dialog.findChild<QbvTreeView*>(QStringLiteral("qbvTreeView"));
    dialog.show();
    // Showing a window does not activate it at once, so the check retries until the dialog becomes
    // active.
    QTRY_COMPARE(QApplication::activeWindow(), &dialog);
    QCOMPARE(QApplication::focusWidget(), view);
    QCOMPARE(view->currentIndex().row(), 0);
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(view->currentIndex().row(), 1);
    // The title row's buttons take no focus, so neither Tab nor the arrow keys can land on them.
    for (const char* name : {"logoButton", "toolButton"})
        QCOMPARE(dialog.findChild<QAbstractButton*>(QLatin1String(name))->focusPolicy(), Qt::NoFocus);
}

// Rules set in the editor, the document it writes, and packets the
// filter library must pass or stop with it.
void TestFilterWidgets::editorDocumentsMatch_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QStringList>("passes");
    QTest::addColumn<QStringList>("stops");
    // rules: "address:<type>:<value>:<type>:<value>:<direction>" and/or
    // "port:..." and/or "protocol:<number>,..." joined by " ".
    // packets: "<udp|tcp> <source>:<port> <destination>:<port>".
    QTest::newRow("address, either way")
        << "address:1:192.168.0.1:0::2"
        << QStringList{"udp 192.168.0.1:5 10.0.0.2:6", "tcp 10.0.0.2:6 192.168.0.1:5"}
        << QStringList{"udp 192.168.0.2:5 10.0.0.2:6"};
    // With direction 0, only traffic from the first side to the second passes: the reversed packet
    // is stopped, and so is an address just past the range.
    QTest::newRow("address range to subnet")
        << "address:2:10.0.0.1-10.0.0.9:4:172.16.0.0/255.255.0.0:0"
        << QStringList{"udp 10.0.0.5:1 172.16.9.9:2"}
        << QStringList{"udp 172.16.9.9:2 10.0.0.5:1", "udp 10.0.0.10:1 172.16.9.9:2"};
    // Both ports must fit their own side: 999 lies below the range, and 80 is not in the list.
    QTest::newRow("port range to port list")
        << "port:1:1000-2000:3:53,67:0"
        << QStringList{"udp 1.1.1.1:1500 2.2.2.2:53", "tcp 1.1.1.1:1000 2.2.2.2:67"}
        << QStringList{"udp 1.1.1.1:999 2.2.2.2:53", "udp 1.1.1.1:1500 2.2.2.2:80"};
    // A protocol rule alone passes UDP and stops TCP.
    QTest::newRow("protocols only")
        << "protocol:700"
        << QStringList{"udp 1.1.1.1:1 2.2.2.2:2"}
        << QStringList{"tcp 1.1.1.1:1 2.2.2.2:2"};
    // All three rules must hold together; changing the protocol, the address or the port alone
    // stops the packet.
    QTest::newRow("address, port and protocol all must hold")
        << "address:1:192.168.0.1:0::2 port:0:53:0::2 protocol:700"
        << QStringList{"udp 192.168.0.1:53 10.0.0.2:40000", "udp 10.0.0.2:40000 192.168.0.1:53"}
        << QStringList{"tcp 192.168.0.1:53 10.0.0.2:40000", "udp 192.168.0.2:53 10.0.0.2:40000",
                       "udp 192.168.0.1:54 10.0.0.2:40000"};
}

namespace {

// Applies the rules of a test row to the editor; the protocols come in
// through a document, as they would from a stored filter.
void applyRules(QbvSimpleFilterWidget& editor, const QString& rules)
{
    // Rules are separated by spaces and their fields by colons. An empty value, as in "0::",
    // leaves that side as "any".
    for (const QString& rule : rules.split(QLatin1Char(' '))) {
        const QStringList f = rule.split(QLatin1Char(':'));
        if (f.at(0) == QLatin1String("address")) {
            editor.addressRuleGroupBox->setChecked(true);
            setAddress(editor.qbvAddress1RuleWidget, f.at(1).toInt(), f.at(2));
            setAddress(editor.qbvAddress2RuleWidget, f.at(3).toInt(), f.at(4));
            editor.addrDirComboBox->setCurrentIndex(f.at(5).toInt());
        } else if (f.at(0) == QLatin1String("port")) {
            editor.portRuleGroupBox->setChecked(true);
            setPort(editor.qbvPort1RuleWidget, f.at(1).toInt(), f.at(2));
            setPort(editor.qbvPort2RuleWidget, f.at(3).toInt(), f.at(4));
            editor.portDirComboBox->setCurrentIndex(f.at(5).toInt());
        } else {
            // The protocol numbers are wrapped in a minimal filter document carrying version 820,
            // the same version the editor writes.
            QString document = QStringLiteral("<PacketFilter version=\"820\"><Filter><Rule type=\"protocol\"><Data>");
            for (const QString& number : f.at(1).split(QLatin1Char(',')))
                document += QStringLiteral("<Protocol numbers=\"%1\"/>").arg(number);
            editor.setDocument(document + QStringLiteral("</Data></Rule></Filter></PacketFilter>"));
        }
    }
}

bool matches(CBVPacketFilters& filters, const QString& packet)
{
    const QStringList f = packet.split(QRegularExpression(QStringLiteral("[ :]")));
    const Packet frame(qPrintable(f.at(1)), qPrintable(f.at(3)), f.at(0) == QLatin1String("tcp") ? 6 : 17,
                       quint16(f.at(2).toUInt()), quint16(f.at(4).toUInt()));
    // A frame that is not recognised never matches, so a packet in a passes list fails rather than
    // being skipped.
    return frame.record() && filters.IsMatch(frame.record());
}

} // namespace

void TestFilterWidgets::editorDocumentsMatch()
{
    QFETCH(QString, rules);
    QFETCH(QStringList, passes);
    QFETCH(QStringList, stops);

    QbvSimpleFilterWidget editor;
    applyRules(editor, rules);
    // The editor must accept its own state before building; the message check below then shows it
    // raised no box.
    QVERIFY(editor.dialogStateCheck());
    editor.createFilterDocument();
    QCOMPARE(m_messages->take(), QString());
    const QString document = editor.getDocument();

    CBVPacketFilters filters;
    filters.Import(reinterpret_cast<const char16_t*>(document.utf16()), 0);
    // If the library cannot read the document, the failure shows the whole document.
    QVERIFY2(!filters.IsImportFailed(), qPrintable(document));
    // The editor's rules must turn into exactly one accept filter.
    QCOMPARE(int(filters.GetAcceptPacketFilterArray()->size()), 1);
    for (const QString& packet : passes)
        QVERIFY2(matches(filters, packet), qPrintable(packet + QLatin1Char('\n') + document));
    for (const QString& packet : stops)
        QVERIFY2(!matches(filters, packet), qPrintable(packet + QLatin1Char('\n') + document));
}

void TestFilterWidgets::editorSummary_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QString>("summary");
    // The summary joins "label:value" pairs with semicolons and writes the untouched side as
    // "any".
    QTest::newRow("address and any") << "address:1:192.168.0.1:0::2" << "地址1:192.168.0.1;地址2:任意";
    QTest::newRow("ports") << "port:1:1000-2000:3:53,67:0" << "端口1:1000-2000;端口2:53,67";
    QTest::newRow("port to any port and protocols")
        << "port:0:80:0::1 protocol:700,600"
        << QStringLiteral("端口1:80;端口2:任意;协议:%1,%2").arg(protocolName(600), protocolName(700));
}

void TestFilterWidgets::editorSummary()
{
    QFETCH(QString, rules);
    QFETCH(QString, summary);
    QbvSimpleFilterWidget editor;
    applyRules(editor, rules);
    editor.createFilterDocument();
    QCOMPARE(editor.getFilterSummaryList(), summary);
}

void TestFilterWidgets::editorReloadsItsDocument()
{
    QbvSimpleFilterWidget editor;
    applyRules(editor, QStringLiteral("address:3:10.0.0.0/255.0.0.0:3:10.1.1.1-10.1.1.9:1 "
                                      "port:2:80,443:2:1000-2000:2 protocol:700,14"));
    editor.createFilterDocument();
    const QString document = editor.getDocument();
    // The document starts with the version 820 root element, then a newline and a one-space indent
    // before the filter.
    QVERIFY(document.startsWith(QLatin1String("<PacketFilter version=\"820\">\n <Filter ")));
    QVERIFY(document.contains(QLatin1String("mask_bit_count=\"-1\"")));

    QbvSimpleFilterWidget reloaded;
    reloaded.setDocument(document);
    QVERIFY(reloaded.addressRuleGroupBox->isChecked());
    QVERIFY(reloaded.portRuleGroupBox->isChecked());
    QVERIFY(reloaded.protocolRuleGroupBox->isChecked());
    QCOMPARE(reloaded.addrDirComboBox->currentIndex(), 1);
    QCOMPARE(reloaded.portDirComboBox->currentIndex(), 2);
    QCOMPARE(reloaded.qbvAddress1RuleWidget->property("addrType").toInt(), 3);
    QCOMPARE(reloaded.qbvAddress1RuleWidget->property("addrValue").toString(), QStringLiteral("10.0.0.0/255.0.0.0"));
    QCOMPARE(reloaded.qbvAddress2RuleWidget->property("addrType").toInt(), 3);
    QCOMPARE(reloaded.qbvAddress2RuleWidget->property("addrValue").toString(), QStringLiteral("10.1.1.1-10.1.1.9"));
    QCOMPARE(reloaded.qbvPort1RuleWidget->property("portType").toInt(), 2);
    QCOMPARE(reloaded.qbvPort1RuleWidget->property("portValue").toString(), QStringLiteral("80,443"));
    QCOMPARE(reloaded.qbvPort2RuleWidget->property("portType").toInt(), 2);
    QCOMPARE(reloaded.qbvPort2RuleWidget->property("portValue").toString(), QStringLiteral("1000-2000"));
    auto* table = reloaded.findChild<QbvTableView*>(QStringLiteral("selectedProtocolTableView"));
    QCOMPARE(table->model()->rowCount(), 2);
    reloaded.createFilterDocument();
    // Building again from the reloaded editor must give exactly the same text, so reading and
    // writing lose nothing.
    QCOMPARE(reloaded.getDocument(), document);
    QCOMPARE(m_messages->take(), QString());

    // A document that is no filter document changes nothing.
    QbvSimpleFilterWidget untouched;
    // A document with another root element is ignored.
    untouched.setDocument(QStringLiteral("<ProjectFilter><Rule type=\"port\"/></ProjectFilter>"));
    QVERIFY(!untouched.portRuleGroupBox->isChecked());
    // XML that is cut off is also ignored and leaves the port group switched off.
    untouched.setDocument(QStringLiteral("<PacketFilter><Filter><Rule type=\"port\">"));
    QVERIFY(!untouched.portRuleGroupBox->isChecked());
}

void TestFilterWidgets::editorChecksBeforeBuilding()
{
    QbvSimpleFilterWidget editor;
    // Each check stops at the first problem: no rule switched on, then a protocol rule with no
    // protocols, then an address that is not valid.
    QVERIFY(!editor.dialogStateCheck());
    QCOMPARE(m_messages->take(), information(QStringLiteral("请至少选择一个规则！")));

    editor.protocolRuleGroupBox->setChecked(true);
    QVERIFY(!editor.dialogStateCheck());
    QCOMPARE(m_messages->take(), information(QStringLiteral("请先选择协议.")));

    editor.protocolRuleGroupBox->setChecked(false);
    editor.addressRuleGroupBox->setChecked(true);
    setAddress(editor.qbvAddress1RuleWidget, 1, QStringLiteral("1.2.3"));
    QVERIFY(!editor.dialogStateCheck());
    QCOMPARE(m_messages->take(), warning(QStringLiteral("1.2.3不是有效IP地址.")));
}

void TestFilterWidgets::editorPicksAndRemovesProtocols()
{
    QbvSimpleFilterWidget editor;
    // The group's buttons work only while the group is switched on.
    editor.protocolRuleGroupBox->setChecked(true);
    // With no protocol selected, remove only shows a message.
    editor.removePushButton->click();
    QCOMPARE(m_messages->take(), information(QStringLiteral("请先选择协议.")));

    // The operator ticks protocol 700 in tree mode and confirms.
    whenDialogShows([](QWidget* dialog) {
        dialog->findChild<QComboBox*>(QStringLiteral("protocolModeComboBox"))->setCurrentIndex(1);
        // The selection is set through the tree model's "selectedList" property rather than by
        // ticking rows.
        dialog->findChild<QTreeView*>()->model()->setProperty("selectedList", QStringList{QStringLiteral("700")});
        dialog->findChild<QPushButton*>(QStringLiteral("confirmPushButton"))->click();
    });
    // This click opens the dialog modally and blocks until the action queued above confirms it.
    editor.selectPushButton->click();
    auto* table = editor.findChild<QbvTableView*>(QStringLiteral("selectedProtocolTableView"));
    QCOMPARE(table->model()->rowCount(), 1);
    QCOMPARE(table->model()->index(0, 0).data().toString(), protocolName(700));
    editor.createFilterDocument();
    // Picking in tree mode is recorded in the document as style="tree".
    QVERIFY(editor.getDocument().contains(QLatin1String("style=\"tree\"")));

    table->selectRow(0);
    // Removing the selected row empties the table without a message.
    editor.removePushButton->click();
    QCOMPARE(table->model()->rowCount(), 0);
    QCOMPARE(m_messages->take(), QString());
}

int main(int argc, char** argv)
{
    // The tests create widgets, so they need a full QApplication.
    QApplication app(argc, argv);
    TestFilterWidgets test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_filterwidgets.moc"
