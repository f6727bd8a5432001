#include <QtTest>
class tst_X : public QObject { Q_OBJECT private slots: void none() { QVERIFY(true); } };
QTEST_MAIN(tst_X)
#include "tst_jsconnector.moc"
