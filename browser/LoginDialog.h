#pragma once
// Asks for the user name and password of a database that wants a login.
#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;

class TdlgLogin : public QDialog {
    Q_OBJECT
public:
    explicit TdlgLogin(QWidget* parent = nullptr);

    // Shows the dialog for aliasName with userName preset; on OK fills both and returns
    // true. The password leaves the dialog only through password: the box is emptied.
    bool Execute(const std::string& aliasName, std::string& userName, std::string& password);

private:
    QLabel* lblDatabase;
    QLineEdit* edtUserName;
    QLineEdit* edtPassword;
};
