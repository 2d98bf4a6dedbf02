#include "app/PortSetting.h"

void RunPortSetting() {}
