#pragma once

// The port-setting command as the window runs it: real dialogs over the
// settings file beside the executable.
void RunPortSetting();
