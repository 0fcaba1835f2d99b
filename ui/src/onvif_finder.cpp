/*
 * Finds ONVIF cameras on the network and turns the selected one into a camera entry. The path has
 * three steps: find lists the devices, addSelected logs in and reads the profiles, and
 * fetchStreamAddress gets the stream addresses and calls cameraAdded. Each step does its network
 * calls on a worker thread and continues on the GUI thread through PostToFinder, where the next
 * step may start. The name, login, port and client are kept in members from one step to the next,
 * and the buttons are disabled meanwhile.
 */
#include "halvue/ui/onvif_finder.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <mutex>

#include "halvue/onvif.h"

namespace halvue {

namespace {

// The first column of each list row keeps the camera's service address under this role, and
// addSelected reads it from there.
constexpr int kXaddrRole = Qt::UserRole;

// Passing the size means that a zero byte inside the text does not cut it short.
QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// What a worker made before posting is read on the GUI thread. Qt's event queue orders that
// already; passing through this lock on both sides also shows it to the thread checker, which
// cannot see inside Qt (the worker is never joined).
std::mutex& HandoffLock() {
    // Created on first use, which the language makes safe even if two threads arrive together.
    static std::mutex lock;
    return lock;
}

// Runs `show` on the GUI thread if the finder still exists by then: a worker may outlive it.
// Safe from any thread.
template <typename Show>
void PostToFinder(const QPointer<OnvifFinder>& finder, Show show) {
    // The worker may report after the application object is gone. There is no event loop left to
    // run the call, so it is dropped.
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    { std::lock_guard handoff(HandoffLock()); }
    // The application is the receiver because the finder may already be destroyed. The pointer is
    // tested on the GUI thread, where the finder is also destroyed, so it cannot vanish between
    // the test and the call.
    QMetaObject::invokeMethod(
        app,
        [finder, show = std::move(show)]() mutable {
            { std::lock_guard handoff(HandoffLock()); }
            if (finder)
                show();
        },
        Qt::QueuedConnection);
}

}  // namespace

// The widgets are created without a parent; the layout installed on this widget adopts them, and
// they are destroyed with it.
OnvifFinder::OnvifFinder(QWidget* parent) : QWidget(parent) {
    findButton_ = new QPushButton(tr("Find cameras"));
    findButton_->setObjectName(QString::fromLatin1(kFindName));
    // In a dialog, push buttons are auto-default, so Enter in one of the edits could press them.
    // Enter in the address field is connected to find below instead.
    findButton_->setAutoDefault(false);
    addButton_ = new QPushButton(tr("Add camera"));
    addButton_->setObjectName(QString::fromLatin1(kAddName));
    addButton_->setAutoDefault(false);
    // No length limit on the edits: one would cut a pasted login silently; Add refuses a
    // login the camera list cannot keep and says why.
    user_ = new QLineEdit;
    user_->setObjectName(QString::fromLatin1(kUserName));
    password_ = new QLineEdit;
    password_->setObjectName(QString::fromLatin1(kPasswordName));
    password_->setEchoMode(QLineEdit::Password);
    address_ = new QLineEdit;
    address_->setObjectName(QString::fromLatin1(kAddressName));
    address_->setPlaceholderText(tr("all of the local network"));
    address_->setToolTip(
        tr("Ask one address directly (a camera across a VPN or another subnet); "
           "leave empty to search the local network"));
    findButton_->setToolTip(tr("Look for ONVIF cameras on the network"));
    addButton_->setToolTip(tr("Add the selected found camera to the list"));
    user_->setToolTip(tr("The user name the found camera asks for"));
    password_->setToolTip(tr("The password the found camera asks for"));
    status_ = new QLabel;
    status_->setObjectName(QString::fromLatin1(kStatusName));
    status_->setWordWrap(true);
    list_ = new QTreeWidget;
    list_->setObjectName(QString::fromLatin1(kListName));
    list_->setColumnCount(3);
    list_->setHeaderLabels({tr("Found Camera"), tr("IP Address"), tr("Service Address")});
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setMaximumHeight(110);

    auto* row = new QHBoxLayout;
    row->addWidget(findButton_);
    row->addWidget(new QLabel(tr("User ID")));
    row->addWidget(user_, 1);
    row->addWidget(new QLabel(tr("Password")));
    row->addWidget(password_, 1);
    row->addWidget(addButton_);
    auto* addressRow = new QHBoxLayout;
    addressRow->addWidget(new QLabel(tr("At address")));
    addressRow->addWidget(address_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(row);
    layout->addLayout(addressRow);
    layout->addWidget(list_);
    layout->addWidget(status_);

    connect(findButton_, &QPushButton::clicked, this, &OnvifFinder::find);
    connect(address_, &QLineEdit::returnPressed, this, &OnvifFinder::find);
    connect(addButton_, &QPushButton::clicked, this, &OnvifFinder::addSelected);
    // Kept in a replaceable function so that the question can be answered without a dialog box. It
    // returns an index into the list, or -1 when the user cancels.
    chooseProfile = [this](const QStringList& profiles) {
        bool ok = false;
        const QString chosen =
            QInputDialog::getItem(this, tr("Add camera"), tr("Profile"), profiles, 0, false, &ok);
        return ok ? static_cast<int>(profiles.indexOf(chosen)) : -1;
    };
}

OnvifFinder::~OnvifFinder() {
    // The worker owns what it uses and finds the finder gone when it reports: it is left to
    // end by itself, so that closing the dialog never waits for the network.
    cancel_->store(true);
    // The flag above ends a discovery, while this ends a profile or stream request that the client
    // has in progress.
    if (client_)
        client_->Cancel();
    // Destroying a std::thread that is still joinable ends the program, so it has to be let go
    // first.
    if (worker_.joinable())
        worker_.detach();
}

QString OnvifFinder::status() const {
    return status_->text();
}

// The edits and the list stay usable while busy. That is why addSelected copies the name and login
// into members before its worker starts.
void OnvifFinder::setBusy(bool isBusy, const QString& message) {
    findButton_->setEnabled(!isBusy);
    addButton_->setEnabled(!isBusy);
    status_->setText(message);
}

// Detaching also leaves worker_ empty, which start needs: assigning a new thread over a joinable
// one would end the program.
void OnvifFinder::finishWorker() {
    // Called once the worker has reported: it has nothing left to do but end.
    if (worker_.joinable())
        worker_.detach();
}

// The work runs off the GUI thread and may outlive the finder, so it must use what it captured and
// reach the finder through PostToFinder alone.
void OnvifFinder::start(std::function<void()> work) {
    finishWorker();
    // A new flag for each worker: an earlier one that ends late sets its own flag and cannot make
    // the new worker look done.
    done_ = std::make_shared<std::atomic<bool>>(false);
    worker_ = std::thread([work = std::move(work), done = done_] {
        work();
        done->store(true);
    });
}

void OnvifFinder::find() {
    if (busy())
        return;
    const QString typed = address_->text().trimmed();
    // A host name or address, with a port at most: nothing else goes to the resolver.
    for (const QChar c : typed) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c == QLatin1Char('/')) {
            status_->setText(tr("The address \"%1\" is not a host name or address.").arg(typed));
            return;
        }
    }
    setBusy(true, typed.isEmpty() ? tr("Searching for cameras...") : tr("Asking %1...").arg(typed));
    onvif::DiscoveryOptions options;
    options.timeoutMs = discoveryTimeoutMs;
    // A typed address wins; otherwise the member unicastTo applies.
    options.unicastTo = typed.isEmpty() ? unicastTo : typed.toStdString();
    // The worker captures this merely to pass it on to the posted function, which runs if the
    // finder still exists. The worker itself uses its own copies of the options and the cancel
    // flag.
    start([this, self = QPointer<OnvifFinder>(this), options, cancel = cancel_]() mutable {
        // The options hold a plain pointer; the captured shared pointer keeps the flag alive for
        // as long as the search runs.
        options.cancel = cancel.get();
        auto result = std::make_shared<onvif::DiscoveryResult>(onvif::Discover(options));
        PostToFinder(self, [this, result] {
            finishWorker();
            list_->clear();
            for (const auto& d : result->devices) {
                auto* item =
                    new QTreeWidgetItem({FromUtf8(d.name), FromUtf8(d.address),
                                         FromUtf8(d.xaddrs.empty() ? "" : d.xaddrs.front())});
                item->setData(0, kXaddrRole, FromUtf8(d.xaddrs.front()));
                list_->addTopLevelItem(item);
            }
            // The first camera is selected, so Add camera works without a click in the list.
            if (list_->topLevelItemCount() > 0)
                list_->setCurrentItem(list_->topLevelItem(0));
            // Failure is tested first, because a failed search may also have an empty device list
            // and would otherwise read as no answer.
            setBusy(false, !result->ok ? tr("Search failed: ") + FromUtf8(result->error)
                           : result->devices.empty()
                               ? tr("No camera answered.")
                               : tr("%1 camera(s) found.").arg(result->devices.size()));
        });
    });
}

// Checks the selection and the login on the GUI thread, then reads the profiles on a worker. The
// entry itself is not made until fetchStreamAddress has its answer.
void OnvifFinder::addSelected() {
    if (busy())
        return;
    const QTreeWidgetItem* item = list_->currentItem();
    if (!item) {
        status_->setText(tr("Select a found camera first."));
        return;
    }
    const std::string xaddr = item->data(0, kXaddrRole).toString().toStdString();
    // Taken now, so that typing in the fields or selecting another row during the requests does
    // not change the camera being added.
    clientName_ = item->text(0).toStdString();
    clientUser_ = user_->text().toStdString();
    clientPassword_ = password_->text().toStdString();
    // Tested before any request is sent, so a login that could not be stored costs no network
    // traffic.
    if (const std::string refusal = onvif::LoginRefusal(clientUser_, clientPassword_);
        !refusal.empty()) {
        status_->setText(tr("Cannot add the camera: ") + FromUtf8(refusal) + '.');
        return;
    }
    onvif::HttpAddress where;
    // An address that cannot be parsed falls back to the usual HTTP port. The port is needed
    // later, when fetchStreamAddress fills in the entry.
    clientPort_ = onvif::ParseHttpAddress(xaddr, where) ? where.port : 80;
    client_ = std::make_shared<onvif::Client>(xaddr, clientUser_, clientPassword_);
    setBusy(true, tr("Reading the camera's profiles..."));
    start([this, self = QPointer<OnvifFinder>(this), client = client_] {
        auto profiles = std::make_shared<std::vector<onvif::Profile>>();
        std::string error;
        // Profiles are not requested after a failed connect, so the error text remains that of the
        // step that failed.
        const bool ok = client->Connect(error) && client->GetProfiles(*profiles, error);
        const std::string name = client->name();
        PostToFinder(self, [this, ok, error, name, profiles] {
            finishWorker();
            if (!ok) {
                setBusy(false, tr("Cannot add the camera: ") + FromUtf8(error));
                return;
            }
            // The name the client reports replaces the one from the list, unless it is empty.
            if (!name.empty())
                clientName_ = name;
            QStringList descriptions;
            // Tokens and descriptions are filled in the same order, so the index chosen from the
            // descriptions also picks the token.
            profileTokens_.clear();
            profiles_ = *profiles;
            for (const auto& p : *profiles) {
                profileTokens_.push_back(p.token);
                // A profile without a name shows its token. With a known width the format follows,
                // as in Main (H264 1920x1080); otherwise the name stands alone.
                QString text = FromUtf8(p.name.empty() ? p.token : p.name);
                if (p.width > 0)
                    text += QStringLiteral(" (%1 %2x%3)")
                                .arg(FromUtf8(p.encoding))
                                .arg(p.width)
                                .arg(p.height);
                descriptions << text;
            }
            // A single profile is taken without asking. With no profiles, whatever index comes
            // back fails the range check that follows.
            const int chosen = profiles->size() == 1 ? 0 : chooseProfile(descriptions);
            if (chosen < 0 || chosen >= static_cast<int>(profileTokens_.size())) {
                setBusy(false, tr("Not added."));
                return;
            }
            fetchStreamAddress(chosen);
        });
    });
}

// The index must lie within profileTokens_, as addSelected has checked. The previous worker has
// already been let go, so start can run the next one.
void OnvifFinder::fetchStreamAddress(int profile) {
    setBusy(true, tr("Asking for the stream address..."));
    onvif::CameraStream stream;
    stream.profiles = profiles_;
    stream.profileToken = profileTokens_[static_cast<size_t>(profile)];
    // An empty token here means there is no second stream to ask for, and the worker skips that
    // request.
    stream.subProfileToken = onvif::SmallestOtherProfile(profiles_, stream.profileToken);
    start([this, self = QPointer<OnvifFinder>(this), client = client_, stream]() mutable {
        std::string error;
        const bool ok = client->GetStreamUri(stream.profileToken, stream.uri, error);
        // The smaller stream is a help, not a need: without its address the camera is added
        // with the main stream alone.
        std::string ignored;
        if (ok && !stream.subProfileToken.empty() &&
            !client->GetStreamUri(stream.subProfileToken, stream.subUri, ignored))
            stream.subUri.clear();
        const std::string uri = stream.uri;
        // The stream is captured by value after both requests, so the GUI thread reads a finished
        // copy.
        PostToFinder(self, [this, ok, uri, error, stream] {
            finishWorker();
            Camera entry{};
            // The usual RTSP port and the camera's HTTP port are set before MakeGenericEntry,
            // which receives the entry to complete.
            entry.streamPort = 554;
            entry.httpPort = clientPort_;
            CameraExtra extra;
            std::string problem = error;
            // A failed request skips building the entry. As problem starts out with the request's
            // error, the message below fits either failure.
            if (!ok || !onvif::MakeGenericEntry(clientName_, uri, clientUser_, clientPassword_,
                                                entry, extra, problem)) {
                setBusy(false, tr("Cannot add the camera: ") + FromUtf8(problem));
                return;
            }
            // Comes after MakeGenericEntry, as both work on extra and the second stream adds to
            // the finished entry.
            onvif::ApplySubStream(stream, extra);
            // The finder is idle again before the callback runs, so the callback may use it at
            // once.
            setBusy(false, tr("Added %1.").arg(FromUtf8(clientName_)));
            if (cameraAdded)
                cameraAdded(entry, extra);
        });
    });
}

}  // namespace halvue
