#include "WexlShare/ShareViewController.h"

#include <any>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <AppKit/Extension.h>
#include <AppKit/MainActor.h>
#include <AppKit/UTType.h>
#include <AppKit/Workspace.h>
#include <Foundation/Error.h>

#include "Shared/TailnetOutbox.h"

namespace wexl {

void ShareViewController::loadView() {
  setView(std::make_unique<ak::View>(ak::Rect{.x = 0, .y = 0, .width = 1, .height = 1}));
}

void ShareViewController::viewDidLoad() {
  ak::ViewController::viewDidLoad();
  ak::MainActor::post([this] { send(); });
}

void ShareViewController::send() {
  ak::ExtensionContext* context = extensionContext();
  std::vector<ak::ExtensionItem> items;
  if (context != nullptr) {
    for (const std::any& item : context->inputItems()) {
      if (const auto* extensionItem = std::any_cast<ak::ExtensionItem>(&item)) items.push_back(*extensionItem);
    }
  }
  std::vector<std::shared_ptr<ak::ItemProvider>> attachments;
  for (const ak::ExtensionItem& item : items) {
    if (item.attachments) attachments.insert(attachments.end(), item.attachments->begin(), item.attachments->end());
  }

  std::optional<fnd::URL> folder;
  try {
    folder = TailnetOutbox::makeFolder();
  } catch (const std::exception& e) {
    if (context != nullptr) context->cancelRequest(fnd::errorFrom(e));
    return;
  }
  if (attachments.size() > kMaxAttachments) attachments.resize(kMaxAttachments);
  const fnd::Error nothingKept = fnd::cocoaError(fnd::CocoaErrorCode::fileReadNoSuchFile);
  if (attachments.empty()) {
    if (context != nullptr) context->cancelRequest(nothingKept);
    return;
  }
  // One after the other, so that the link is opened only once every kept file is on disk.
  std::size_t kept = 0;
  for (const std::shared_ptr<ak::ItemProvider>& attachment : attachments) {
    if (keep(attachment, *folder)) ++kept;
  }
  if (kept == 0) {
    if (context != nullptr) context->cancelRequest(nothingKept);
    return;
  }
  // The folder's last path component: its UUID, which needs no percent-encoding.
  std::string path = folder->path();
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  const std::string link = "wexl://send?folder=" + path.substr(path.rfind('/') + 1);
  if (const std::optional<fnd::URL> url = fnd::URL::fromString(link)) {
    // A link that was not opened leaves the folder with nobody to send it: the share failed, and the
    // one way to say so is to cancel with the opener's reason. The folder stays in the outbox.
    if (std::optional<fnd::Error> notOpened = ak::Workspace::shared().openReportingError(*url)) {
      if (context != nullptr) context->cancelRequest(std::move(*notOpened));
      return;
    }
  }
  if (context != nullptr) context->completeRequest({});
}

bool ShareViewController::keep(const std::shared_ptr<ak::ItemProvider>& provider, const fnd::URL& folder) {
  if (provider->hasItemConformingTo(ak::UTType::fileURL().identifier())) {
    if (const std::optional<fnd::URL> url = loadedURL(*provider); url && url->isFileURL()) {
      try {
        TailnetOutbox::copy(*url, folder);
        return true;
      } catch (const std::exception& e) {
        // The share's own error stays "no such file" when nothing is kept; each item's reason is told here.
        std::cerr << "wexl-share: not kept: " << fnd::errorFrom(e).localizedDescription << '\n';
        return false;
      }
    }
  }
  return TailnetOutbox::keepWords(provider, folder, std::nullopt).has_value();
}

}  // namespace wexl
