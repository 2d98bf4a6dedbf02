#pragma once

#include "relay/Views.h"

#include <Qt>

class QListWidget;

// The user list as the items of a list view: each item keeps the name's bytes
// and shows them decoded for the operator.
class ListBoxUserList : public relay::UserList {
  public:
    static constexpr int kNameBytesRole = Qt::UserRole;

    explicit ListBoxUserList(QListWidget& box);

    void Clear() override;
    void Add(std::string_view name) override;
    int Count() const override;
    std::string Item(int index) const override;

  private:
    int UpperBound(std::string_view name) const;

    QListWidget& box_;
};
