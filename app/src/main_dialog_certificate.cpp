// The question about an rtsps:// camera's certificate that no authority vouches for.
#include "halvue/app/main_dialog.h"
#include "halvue/platform.h"
#include "halvue/view/static_ex.h"

namespace halvue {

// Returns true only once the certificate was accepted and the panels showing the camera were
// restarted here, which tells handleSessionEnded to leave out its own reconnect steps.
bool CMarloCamDlg::offerCertificate(int index) {
    CStaticEx* p = panels_[index];
    const PanelFailure failure = p->core()->session().lastFailure();
    // A failure that arrives while a question is still open gets no second one on top of it.
    if (askingCertificate_ || (failure != PanelFailure::kCertificateUnknown &&
                               failure != PanelFailure::kCertificateChanged))
        return false;
    const int selection = config_.app.cameraSelection[index];
    const auto slot = selection != 0 ? CameraByRank(config_.cameras, selection) : std::nullopt;
    if (!slot)
        return false;
    const size_t at = static_cast<size_t>(*slot);
    const CertificatePin seen = RefusedCertificateFor(config_.cameras[at], config_.extras[at]);
    if (!seen.set)
        return false;
    const std::string fingerprint = CertificatePinText(seen);
    // insert() reports false for a pair of slot and fingerprint already in the set, so an answer,
    // a refusal too, stands through later reconnects. A new certificate on the same camera makes a
    // new key and is asked about again.
    if (!certificatesAsked_.insert(std::to_string(*slot) + ":" + fingerprint).second)
        return false;

    const QString text = QString::fromStdString(fingerprint);
    askingCertificate_ = true;
    const QString name = QString::fromStdString(config_.cameras[at].name);
    const QString why =
        failure == PanelFailure::kCertificateChanged
            ? QStringLiteral(
                  "The certificate of %1 is not the one accepted before, and no "
                  "certificate authority vouches for it.")
            : QStringLiteral("No certificate authority vouches for the certificate of %1.");
    const QString question =
        why.arg(name) + QStringLiteral(
                            "\n\nSHA-256 fingerprint:\n%1\n\nAccept this camera's certificate? "
                            "Compare the fingerprint with the one the camera shows first.")
                            .arg(text);
    const bool accepted = services_->acceptCertificate(this, *slot, text, windowTitle(), question);
    askingCertificate_ = false;
    if (!accepted)
        return false;

    // Stored before the loop below, because SetCamera hands each panel the extras held in config_.
    config_.extras[at].trustedCertificate = seen;
    SaveCameraExtra(configFile_, *slot, config_.extras[at]);
    // Every panel showing the camera connects again, with the certificate accepted.
    for (int i = 0; i < kPanelCount; ++i) {
        CStaticEx* panel = panels_[i];
        // Panels on another camera, and those whose live session is not active, are left as they
        // are.
        if (config_.app.cameraSelection[i] != selection || !panel->core()->session().liveActive())
            continue;
        panel->Disconnect();
        panel->SetCamera(config_.cameras[at], config_.extras[at]);
        panel->core()->session().markConnectPending();
        panel->ToggleLive();
    }
    return true;
}

}  // namespace halvue
