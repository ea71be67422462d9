#pragma once

// Installs, once, the accessibility factory for the window's own classes: the
// window is a frame, an Announcer a notification, and every QLineEdit a
// TextBoxAccessible.
void installConsoleAccessibility();
