// Views that find their model by class name through the class factory.
#include "qbvlistview.h"
#include "qbvpluginmanager.h"
#include "qbvtableview.h"
#include "qbvtreeview.h"

#include <QHeaderView>
#include <QLabel>
#include <QStandardItemModel>
#include <QtTest>

// A model the factory makes by name.
class CountryModel : public QStandardItemModel {
    Q_OBJECT
public:
    // Q_INVOKABLE exposes this constructor through the meta-object, so a class registered only by
    // its staticMetaObject can be built by name. Only column 0 gets items, and each construction
    // bumps made.
    Q_INVOKABLE explicit CountryModel(QObject* parent = nullptr) : QStandardItemModel(2, 2, parent)
    {
        setItem(0, 0, new QStandardItem(QStringLiteral("中国")));
        setItem(1, 0, new QStandardItem(QStringLiteral("Norway")));
        ++made;
    }
    // Counts every construction over the whole run, so each test reads it before acting and
    // compares against that value, since earlier test functions also build instances.
    static int made;
};
int CountryModel::made = 0;

// Registered, but no model.
class NotAModel : public QLabel {
    Q_OBJECT
public:
    // alive goes up in the constructor and down in the destructor, so a value of 0 after a call
    // means no instance built by then is still alive.
    Q_INVOKABLE explicit NotAModel(QWidget* parent = nullptr) : QLabel(parent) { ++alive; }
    ~NotAModel() override { --alive; }
    static int alive;
};
int NotAModel::alive = 0;

class TestModelViews : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void viewShowsRegisteredModel();
    void errorModels_data();
    void errorModels();
    void emptyNameOnFreshViewDoesNothing();
    void sameNameTwiceMakesOneModel();
    void earlierModelsStayChildren();
    void propertyWriteBinds();
    void tableViewSettings();
};

void TestModelViews::initTestCase()
{
    // Runs once before every other test function. Both classes are registered under their own
    // class names, and registerObject reports success as a bool.
    QVERIFY(QbvPluginManager::instance()->registerObject("CountryModel", CountryModel::staticMetaObject));
    QVERIFY(QbvPluginManager::instance()->registerObject("NotAModel", NotAModel::staticMetaObject));
}

void TestModelViews::viewShowsRegisteredModel()
{
    QbvTableView table;
    table.setModelName(QStringLiteral("CountryModel"));
    QVERIFY(qobject_cast<CountryModel*>(table.model()));
    // The view is the parent of the model it builds, so the model goes away with the view.
    QCOMPARE(table.model()->parent(), &table);
    QCOMPARE(table.model()->index(0, 0).data().toString(), QStringLiteral("中国"));
    QCOMPARE(table.modelName(), QStringLiteral("CountryModel"));

    QbvTreeView tree;
    tree.setModelName(QStringLiteral("CountryModel"));
    QVERIFY(qobject_cast<CountryModel*>(tree.model()));
    QbvListView list;
    list.setModelName(QStringLiteral("CountryModel"));
    QCOMPARE(list.model()->index(1, 0).data().toString(), QStringLiteral("Norway"));
}

void TestModelViews::errorModels_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");

    // Each row first sets a name and then sets this one, so the error path always replaces a model
    // that already exists.
    QTest::newRow("empty after a name") << "" << "your modeName is empty!!!";
    QTest::newRow("unregistered")
        << "NoSuchModel" << "Don't find [NoSuchModel] Object, Please use the QbvFactoryInterface Registration!";
    QTest::newRow("not a model")
        << "NotAModel" << "Don't find [NotAModel] Object, Please use the QbvFactoryInterface Registration!";
}

void TestModelViews::errorModels()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    QbvTableView view;
    // This name is not registered either, so the view already holds an error model before the
    // row's name is applied.
    view.setModelName(QStringLiteral("something first"));
    view.setModelName(name);
    const QAbstractItemModel* model = view.model();
    QVERIFY(model);
    // A failed name always yields a one-row, two-column model: "error" in column 0 and the reason
    // in column 1.
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->columnCount(), 2);
    QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("error"));
    QCOMPARE(model->index(0, 1).data().toString(), message);
    // For the "not a model" row, no NotAModel outlives the call, whether or not the factory built
    // one.
    QCOMPARE(NotAModel::alive, 0);
}

void TestModelViews::emptyNameOnFreshViewDoesNothing()
{
    QbvTreeView view;
    // Unlike an empty name after a real one, an empty name on a fresh view builds no error model
    // and leaves no model child behind.
    view.setModelName(QString());
    QCOMPARE(view.model(), nullptr);
    QCOMPARE(view.findChildren<QAbstractItemModel*>().size(), 0);
}

void TestModelViews::sameNameTwiceMakesOneModel()
{
    QbvListView view;
    const int before = CountryModel::made;
    view.setModelName(QStringLiteral("CountryModel"));
    view.setModelName(QStringLiteral("CountryModel"));
    // Setting the same name a second time does not construct again: made rises by one, not two.
    QCOMPARE(CountryModel::made, before + 1);
}

void TestModelViews::earlierModelsStayChildren()
{
    QbvTableView view;
    const int before = CountryModel::made;
    view.setModelName(QStringLiteral("CountryModel"));
    view.setModelName(QStringLiteral("NoSuchModel"));
    view.setModelName(QStringLiteral("CountryModel"));
    QCOMPARE(CountryModel::made, before + 2);
    // Replacing the model does not delete the old one. The first CountryModel, the error model and
    // the second CountryModel all remain direct children, giving 3, while made rose by only 2.
    QCOMPARE(view.findChildren<QAbstractItemModel*>(QString(), Qt::FindDirectChildrenOnly).size(), 3);
}

void TestModelViews::propertyWriteBinds()
{
    QbvTreeView view;
    // QObject::setProperty returns true only for a property declared with Q_PROPERTY, so this
    // shows that modelName is declared and that writing it binds the model just as setModelName
    // does.
    QVERIFY(view.setProperty("modelName", QStringLiteral("CountryModel")));
    QVERIFY(qobject_cast<CountryModel*>(view.model()));
    QCOMPARE(view.property("modelName").toString(), QStringLiteral("CountryModel"));
}

void TestModelViews::tableViewSettings()
{
    QbvTableView view;
    // Defaults every table view carries from construction: a stretched last column, a hidden
    // vertical header with 21-pixel rows, single row selection, alternating colours and no
    // sorting.
    QVERIFY(view.horizontalHeader()->stretchLastSection());
    QVERIFY(!view.horizontalHeader()->highlightSections());
    QVERIFY(view.verticalHeader()->isHidden());
    QCOMPARE(view.verticalHeader()->defaultSectionSize(), 21);
    QCOMPARE(view.selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(view.selectionBehavior(), QAbstractItemView::SelectRows);
    QVERIFY(view.alternatingRowColors());
    QVERIFY(!view.isSortingEnabled());
}

QTEST_MAIN(TestModelViews)
#include "test_modelviews.moc"
