#pragma once

struct lws;

namespace web {

// Another site of the page's library context, on a port of its own (the
// metrics): plain HTTP only, under the page's vhost, each socket knowing the
// site that accepted it; watched and serviced with the page's sockets.
class WebSite {
  public:
    // What the library's HTTP callback returns.
    virtual int Serve(lws* wsi, const char* path) = 0;

  protected:
    ~WebSite() = default;
};

} // namespace web
