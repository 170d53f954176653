#pragma once
// The Accounts step: upload key, store keys, secrets, backups and the lost-machine plan.
// Every card fetches the workspace from the context and takes no props.
#include <string>

#include "ui/component.hpp"
#include "ui/element.hpp"
#include "ui/reactive.hpp"

namespace bq::steps {

ui::Element AccountsStep(ui::Cx& cx);

// App Store Connect: the key's rows, its setup form and the connection test.
ui::Element AppleCard(ui::Cx& cx);
ui::Element AscKeySetup(ui::Cx& cx);
// Google Play: the service-account row, its setup form and the connection test.
ui::Element PlayCard(ui::Cx& cx);
ui::Element PlayKeySetup(ui::Cx& cx);
// The Android upload keystore shared by all projects, and this app's key in it.
ui::Element UploadKeyCard(ui::Cx& cx);
// Secret files that git tracks, and "Stop tracking them".
ui::Element SecretsCard(ui::Cx& cx);
// The encrypted backup of the keys folder.
ui::Element BackupCard(ui::Cx& cx);
// What to do, in order, when the machine is lost or stolen.
ui::Element LostMacCard(ui::Cx& cx);

// A password field bound to `text`, set on every input as typed. `name` tells
// the fields of a form apart.
ui::Element password_input(ui::Signal<std::string> text, std::string placeholder,
                           std::string name = {});

}  // namespace bq::steps
