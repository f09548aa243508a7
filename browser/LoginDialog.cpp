/*
 * Builds one modal form and runs it on request: the constructor lays out the boxes and wires the
 * buttons, and Execute presets them, waits for an answer and copies it out. The caller's strings
 * change only on OK; after Cancel they are as they were.
 */
#include "LoginDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "QtText.h"

TdlgLogin::TdlgLogin(QWidget* parent) : QDialog(parent) {
    setObjectName("dlgLogin");
    setWindowTitle("Database Login");
    lblDatabase = new QLabel(this);
    edtUserName = new QLineEdit(this);
    edtUserName->setObjectName("edtUserName");
    edtPassword = new QLineEdit(this);
    edtPassword->setObjectName("edtPassword");
    edtPassword->setEchoMode(QLineEdit::Password);
    auto* form = new QFormLayout;
    form->addRow("&User Name:", edtUserName);
    form->addRow("&Password:", edtPassword);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblDatabase);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

bool TdlgLogin::Execute(const std::string& aliasName, std::string& userName, std::string& password) {
    lblDatabase->setText("Database: " + ToQString(aliasName));
    edtUserName->setText(ToQString(userName));
    // Emptied before the box is shown as well as after, so each run starts without an earlier
    // password, whichever way the last one ended.
    edtPassword->clear();
    (userName.empty() ? edtUserName : edtPassword)->setFocus();
    const bool ok = exec() == QDialog::Accepted;
    if (ok) {
        userName = FromQString(edtUserName->text());
        password = FromQString(edtPassword->text());
    }
    // Runs after the text was copied out, and on Cancel too.
    edtPassword->clear();
    return ok;
}
