// Clearing and saving the log: the actions of its clear and save buttons and of the Delete and
// Save commands.
#include "QVL_LoggingScrollView.h"

#include "QVL_Localization.h"
#include "QVL_RtfWriter.h"
#include "QVL_SplitViewController.h"
#include "QVL_UserDefaults.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTextEdit>

namespace {

QString applicationName() {
    return QVL_UserDefaults::plistValue(QStringLiteral("CFBundleDisplayName")).toString();
}

// The order is shared by formatNames(), the dialog's name filters and the format index of
// saveLog(): 0 is txt, 1 is rtf. A format added here needs its place in all of them.
const QStringList &extensions() {
    static const QStringList list{QStringLiteral("txt"), QStringLiteral("rtf")};
    return list;
}

QStringList formatNames() {
    return {QVL_Localization::localizedString("Plain Text (TXT)", "global"),
            QVL_Localization::localizedString("Rich Text Format (RTF)", "global")};
}

} // namespace

// Gives each log identifier its own setting. Both values go in with a single arg() call, so a "%2"
// inside the first is not replaced. Spaces become hyphens throughout: the identifier "Main Log"
// ends the key as "promptToClearLog.Main-Log".
QString QVL_LoggingScrollView::clearPromptKey(const QString &identifier) {
    QString key =
        QStringLiteral("%1.promptToClearLog.%2")
            .arg(QVL_UserDefaults::plistValue(QStringLiteral("CFBundleIdentifier")).toString(), identifier);
    key.replace(QLatin1Char(' '), QLatin1Char('-'));
    return key;
}

// A setting never written reads as invalid and counts as true, so a new log asks before it clears.
bool QVL_LoggingScrollView::promptsToClear() const {
    const QVariant stored = QVL_UserDefaults::readDefault(clearPromptKey(identifier()));
    return stored.isValid() ? stored.toBool() : true;
}

// A mirror has a source, whose entries and counters are the ones to work on; any other view is its
// own owner.
QVL_LoggingScrollView *QVL_LoggingScrollView::textOwner() {
    return m_source ? m_source.data() : this;
}

void QVL_LoggingScrollView::clear() {
    clear(QGuiApplication::keyboardModifiers().testFlag(Qt::AltModifier));
}

void QVL_LoggingScrollView::clear(bool alternate) {
    QVL_LoggingScrollView *owner = textOwner();
    // What the user sees when asked is what goes: entries held for the frame are shown first, and
    // those that come in while the prompt is open stay.
    owner->appendPendingEntries();
    // The mark is a running count of entries, not a position, so it stays right when the entry
    // limit removes old ones while the prompt is open. See clearEntriesBefore().
    qint64 mark = owner->appendedEntryCount();
    const QString key = clearPromptKey(identifier());
    bool ask = promptsToClear();
    // Alt turns the stored choice round for this one call: a log that asks is cleared at once, and
    // one that does not ask does.
    if (alternate) {
        ask = !ask;
    }
    if (ask) {
        QMessageBox prompt(QMessageBox::Critical, applicationName(),
                           QVL_Localization::localizedString("Are you sure you want to clear the log?"),
                           QMessageBox::NoButton, window());
        prompt.setObjectName(QStringLiteral("clearLogPrompt"));
        prompt.setInformativeText(QVL_Localization::localizedString(
            "Unless you have saved or copied the log, clearing the log will delete it forever."));
        QPushButton *ok = prompt.addButton(QVL_Localization::localizedString("OK"), QMessageBox::AcceptRole);
        prompt.addButton(QVL_Localization::localizedString("Cancel"), QMessageBox::RejectRole);
        prompt.setDefaultButton(ok);
        auto *dontAsk = new QCheckBox(QVL_Localization::localizedString("Don\u2019t ask again"), &prompt);
        prompt.setCheckBox(dontAsk);
        prompt.setWindowModality(Qt::ApplicationModal);
        // exec() runs an event loop in which this view or its owner can be destroyed. Both
        // pointers are checked before any member is used again.
        const QPointer<QVL_LoggingScrollView> alive(this);
        const QPointer<QVL_LoggingScrollView> ownerAlive(owner);
        prompt.exec();
        // Cancel, Escape or closing the prompt leaves both the log and the stored choice as they
        // were.
        if (!alive || !ownerAlive || prompt.clickedButton() != ok) {
            return;
        }
        // Written on OK, whichever way the prompt came up. If Alt brought it up while asking was
        // off, leaving the box unticked stores true and turns asking on again.
        QVL_UserDefaults::writeBoolDefault(!dontAsk->isChecked(), key);
    }
    // The split controller is asked first; this view clears the owner's entries itself when the
    // controller returns false.
    if (!QVL_SplitViewController::sharedSplitViewController()->clear(mark)) {
        owner->clearEntriesBefore(mark);
        owner->scrollToBeginning();
    }
}

void QVL_LoggingScrollView::save() {
    auto *dialog = new QFileDialog(window(), QVL_Localization::localizedString("Save Log As:", "global"));
    dialog->setObjectName(QStringLiteral("saveLogDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // The same dialog on every desktop, with the format choice in it.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setLabelText(QFileDialog::FileType, QVL_Localization::localizedString("File Format:", "global"));
    const QStringList names = formatNames();
    dialog->setNameFilters(
        {names.at(0) + QStringLiteral(" (*.txt)"), names.at(1) + QStringLiteral(" (*.rtf)")});
    const QString baseName = QVL_Localization::localizedString("%@ Log", "global")
                                 .replace(QStringLiteral("%@"), applicationName());
    // Runs once for the first proposal and again at each change of format. completeBaseName() cuts
    // the last extension only: "trace.v2.txt" becomes "trace.v2" and, with index 1,
    // "trace.v2.rtf". An index of -1 falls back to txt.
    const auto selectFileFormat = [dialog, baseName](int index) {
        const QString extension = extensions().value(index, extensions().first());
        dialog->setDefaultSuffix(extension);
        // The proposed name's extension follows the format; a name the user typed stays.
        const auto *nameField = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        // The field is found by the object name Qt gives it inside its own dialog, which is why
        // the native dialog must stay off. If it is not found, the base name is proposed.
        QString name = nameField ? QFileInfo(nameField->text()).completeBaseName() : QString();
        if (name.isEmpty()) {
            name = baseName;
        }
        dialog->selectFile(name + QLatin1Char('.') + extension);
    };
    dialog->selectNameFilter(dialog->nameFilters().first());
    selectFileFormat(0);
    connect(dialog, &QFileDialog::filterSelected, dialog, [dialog, selectFileFormat](const QString &filter) {
        selectFileFormat(int(dialog->nameFilters().indexOf(filter)));
    });
    const QPointer<QVL_LoggingScrollView> alive(this);
    // With this view as the connection's context, the handler is dropped if the view is destroyed
    // while the dialog is open.
    connect(dialog, &QFileDialog::accepted, this, [this, dialog] {
        const QStringList files = dialog->selectedFiles();
        if (files.isEmpty()) {
            return;
        }
        // A name typed with the other format's extension is saved in that format.
        int index = int(extensions().indexOf(QFileInfo(files.first()).suffix().toLower()));
        // Any other extension, or none, leaves the choice to the selected filter, whose position
        // is the format index.
        if (index < 0) {
            index = int(dialog->nameFilters().indexOf(dialog->selectedNameFilter()));
        }
        saveCompleted(files.first(), index);
    });
    // Returns at once; the result comes through accepted(), and the dialog deletes itself when
    // closed.
    dialog->open();
}

void QVL_LoggingScrollView::saveCompleted(const QString &path, int formatIndex) {
    QString error;
    if (saveLog(path, formatIndex, &error)) {
        return;
    }
    QMessageBox failed(QMessageBox::Warning, applicationName(),
                       QVL_Localization::localizedString("The log could not be saved."), QMessageBox::Ok,
                       window());
    failed.setObjectName(QStringLiteral("saveLogFailed"));
    failed.setInformativeText(error);
    failed.exec();
}

// Returns false and fills `error`, which may be null, when the format is unknown or writing fails.
// Entries still waiting for a frame are put into the document first, or the saved file would lack
// the newest ones.
bool QVL_LoggingScrollView::saveLog(const QString &path, int formatIndex, QString *error) {
    QVL_LoggingScrollView *owner = textOwner();
    owner->appendPendingEntries();
    QByteArray data;
    if (formatIndex == 0) {
        data = owner->text().toUtf8();
    } else if (formatIndex == 1) {
        // RTF is made from the document itself, since the plain text no longer has the colours,
        // bold type and links.
        data = QVL_RtfWriter::rtf(*owner->document());
    } else {
        if (error) {
            *error = QStringLiteral("unknown file format");
        }
        return false;
    }
    // Into a temporary file that replaces the target only once it is whole.
    QSaveFile file(path);
    // The steps run in order and stop at the first failure; a short write counts as one. Until
    // commit() succeeds, a file already at that path keeps its old content.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        if (error) {
            *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        }
        file.cancelWriting();
        return false;
    }
    return true;
}
