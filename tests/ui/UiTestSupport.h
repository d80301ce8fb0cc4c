// Shared by the Qt tests: the offscreen platform when none is set, answering modal
// boxes from a short-period timer, and a main() for a Qt Test class.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace tav::test {

// Runs answer on the first modal widget (other than skip) that appears within ms.
// The timer belongs to owner, so it cannot fire into the next test function.
inline void WhenModal(QObject* owner, std::function<void(QWidget*)> answer, int ms = 5000) {
  auto* t = new QTimer(owner);
  t->setInterval(10);
  QObject::connect(t, &QTimer::timeout, t, [t, left = ms / 10, answer]() mutable {
    if (QWidget* m = QApplication::activeModalWidget(); m && m->isVisible()) {
      t->stop();
      QObject* owner = t->parent();
      t->deleteLater();  // the answer may run events that delete it
      QPointer<QWidget> box(m);
      answer(m);
      // A box still open 2 s after it was answered would hang the test in exec().
      QTimer::singleShot(2000, owner, [box] {
        if (box && box->isVisible()) {
          if (auto* d = qobject_cast<QDialog*>(box.data())) d->done(0);
          QFAIL("modal box still open 2 s after it was answered");
        }
      });
    } else if (--left <= 0) {
      t->stop();
      t->deleteLater();
    }
  });
  t->start();
}

// Accepts a file dialog with path typed into its name edit, as a person does:
// selectFile() races with the dialog's folder loading, which may select the
// proposed name again before the accept is seen.
inline void AcceptFile(QFileDialog* dialog, const QString& path) {
  dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
  QMetaObject::invokeMethod(dialog, "accept");
}

}  // namespace tav::test

#define TAV_QTEST_MAIN(TestClass)                                                        \
  int main(int argc, char** argv) {                                                      \
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen"); \
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT")) qputenv("QTEST_FUNCTION_TIMEOUT", "120000"); \
    qputenv("TZ", "GMT0");                                                               \
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);                             \
    QApplication app(argc, argv);                                                        \
    TestClass tc;                                                                        \
    return QTest::qExec(&tc, argc, argv);                                                \
  }
