// The ONVIF part of the camera list page: "Find cameras" probes the network, the list shows
// what answered, and "Add camera" asks the chosen camera for a profile's stream address and
// hands a generic entry to the page. All network work runs on a worker thread; the widget
// only posts to it and shows results.
#pragma once

#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "halvue/config.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace halvue::onvif {
class Client;
struct Profile;
}  // namespace halvue::onvif

namespace halvue {

// GUI-thread widget. Its destructor cancels the running work and returns without waiting
// for it; the work ends by itself and reports nothing.
class OnvifFinder : public QWidget {
    Q_OBJECT
public:
    // Object names of the controls.
    static constexpr const char* kFindName = "FindCameras";
    static constexpr const char* kAddName = "AddOnvifCamera";
    static constexpr const char* kListName = "OnvifCameras";
    static constexpr const char* kUserName = "OnvifUser";
    static constexpr const char* kPasswordName = "OnvifPassword";
    static constexpr const char* kStatusName = "OnvifStatus";
    static constexpr const char* kAddressName = "OnvifAddress";

    explicit OnvifFinder(QWidget* parent = nullptr);
    ~OnvifFinder() override;

    // Starts a discovery: unicast to the address typed in the finder ("HOST" or "HOST:PORT",
    // for networks that carry no multicast), else to `unicastTo` when set, else multicast.
    // Ignored while busy.
    void find();
    // Reads the selected camera's profiles and the stream address of the one chosen.
    void addSelected();

    bool busy() const { return worker_.joinable() && !done_->load(); }
    QTreeWidget* list() const { return list_; }
    QString status() const;

    // Where discovery probes go: empty for multicast on every interface; "HOST[:PORT]" for one
    // address. Tests point it at a simulator.
    std::string unicastTo;
    int discoveryTimeoutMs = 3000;
    // Chooses a profile by index from their descriptions; -1 cancels. By default a list box.
    std::function<int(const QStringList& profiles)> chooseProfile;
    // Receives the entry made for the added camera. Called on the GUI thread.
    std::function<void(const Camera& entry, const CameraExtra& extra)> cameraAdded;

private:
    void start(std::function<void()> work);
    void setBusy(bool isBusy, const QString& message);
    void finishWorker();
    void fetchStreamAddress(int profile);

    QPushButton* findButton_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* address_ = nullptr;
    QLabel* status_ = nullptr;

    std::thread worker_;
    std::shared_ptr<std::atomic<bool>> done_ = std::make_shared<std::atomic<bool>>(true);
    // Shared with the workers, which may outlive the widget.
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    // The camera being added, from its profiles to its stream address.
    std::shared_ptr<onvif::Client> client_;
    std::string clientUser_, clientPassword_, clientName_;
    std::vector<std::string> profileTokens_;
    std::vector<onvif::Profile> profiles_;  // as the camera listed them, for the sub-stream
    int clientPort_ = 80;
};

}  // namespace halvue
