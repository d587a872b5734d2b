// The share target's principal view controller: whatever is shared (files, links, text) becomes files of
// a fresh Taildrop outbox folder, which it then hands to the Wexl app through the link
// "wexl://send?folder=<folder>" before it ends the request. It shows nothing: its view is 1×1.
//
// Main-actor confined: the system makes it, loads its view and runs its share flow on the main actor.
#pragma once

#include <memory>

#include <AppKit/ItemProvider.h>
#include <AppKit/ViewController.h>
#include <Foundation/URL.h>

namespace wexl {

class ShareViewController : public ak::ViewController {
 public:
  // The most attachments one share looks at; later ones are ignored.
  static constexpr std::size_t kMaxAttachments = 64;

  void loadView() override;
  // Starts the share flow on the main actor and returns without waiting for it.
  void viewDidLoad() override;

 private:
  // Keeps what can be kept in a new outbox folder, opens the send link, and completes the request; or
  // cancels it with the file system's error (no folder), "no such file" (nothing kept) or the opener's
  // error (the link was not opened; the folder stays in the outbox).
  void send();
  // Keeps one attachment in `folder`: a file is copied, a link or a text written. Whether a file was
  // written; a file that could not be copied has its reason printed on stderr.
  static bool keep(const std::shared_ptr<ak::ItemProvider>& provider, const fnd::URL& folder);
};

}  // namespace wexl
