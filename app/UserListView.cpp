/*
 * Mirrors the relay's user list row by row, so changes must arrive in the order they were made for
 * the indices to match.
 */
#include "app/UserListView.h"

#include "app/DisplayText.h"

#include <QByteArray>
#include <QListWidget>

ListBoxUserList::ListBoxUserList(QListWidget& box) : box_(box) {}

void ListBoxUserList::Clear() {
    box_.clear();
}

void ListBoxUserList::Insert(int index, std::string_view name) {
    auto* item = new QListWidgetItem(DisplayText(name));
    // The array copies the bytes, so name need not outlive the call.
    item->setData(kNameBytesRole, QByteArray(name.data(), static_cast<qsizetype>(name.size())));
    box_.insertItem(index, item);
}

void ListBoxUserList::Remove(int index) {
    // takeItem hands over ownership; for a row that does not exist it gives null, and the delete
    // does nothing.
    delete box_.takeItem(index);
}
