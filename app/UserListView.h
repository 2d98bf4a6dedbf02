#pragma once

#include "relay/Views.h"

#include <Qt>

class QListWidget;

// Shows the relay's user list as the items of a list view: each item keeps
// the name's bytes and shows them decoded for the operator.
class ListBoxUserList : public relay::UserListView {
  public:
    static constexpr int kNameBytesRole = Qt::UserRole;

    explicit ListBoxUserList(QListWidget& box);

    void Clear() override;
    void Insert(int index, std::string_view name) override;
    void Remove(int index) override;

  private:
    QListWidget& box_;
};
