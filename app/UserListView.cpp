#include "app/UserListView.h"

#include "app/DisplayText.h"
#include "relay/Collation.h"
#include "relay/Text.h"

#include <QByteArray>
#include <QListWidget>

ListBoxUserList::ListBoxUserList(QListWidget& box) : box_(box) {}

void ListBoxUserList::Clear() {
    box_.clear();
}

void ListBoxUserList::Add(std::string_view name) {
    name = relay::UpToZero(name);
    auto* item = new QListWidgetItem(DisplayText(name));
    item->setData(kNameBytesRole, QByteArray(name.data(), static_cast<qsizetype>(name.size())));
    box_.insertItem(UpperBound(name), item);
}

int ListBoxUserList::Count() const {
    return box_.count();
}

std::string ListBoxUserList::Item(int index) const {
    return box_.item(index)->data(kNameBytesRole).toByteArray().toStdString();
}

// The first place whose name sorts after the new one, so equal names keep
// their arrival order.
int ListBoxUserList::UpperBound(std::string_view name) const {
    int low = 0;
    int high = box_.count();
    while (low < high) {
        int middle = low + (high - low) / 2;
        if (relay::CompareNames(name, Item(middle)) < 0)
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}
