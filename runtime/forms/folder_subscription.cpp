// Both lists start and stop following a folder alike: the listing that is there is taken at once,
// a folder read before but changed since is read again, and a first read is waited for.
#include "folder_subscription.h"

#include "runtime/files/drives/folder_answering.h"
#include "runtime/files/folders/folder_contents.h"

namespace runtime {

FolderSubscription::FolderSubscription(QObject* receiver, Handlers handlers)
    : receiver_(receiver), handlers_(std::move(handlers))
{
}

FolderSubscription::~FolderSubscription()
{
    leave();
}

const FolderEntries* FolderSubscription::follow(const QByteArray& nativeFolder)
{
    leave();
    contents_ = FolderContents::of(nativeFolder, answeringOf(nativeFolder));
    FolderContents* contents = contents_.get();
    QObject::connect(contents, &FolderContents::read, receiver_, handlers_.read);
    QObject::connect(contents, &FolderContents::changed, receiver_, handlers_.changed);
    if (handlers_.gone) {
        QObject::connect(contents, &FolderContents::folderGone, receiver_, handlers_.gone);
    }
    return contents->listing();
}

void FolderSubscription::askForListing()
{
    if (contents_ && contents_->isRead()) {
        contents_->reread();
    }
}

void FolderSubscription::leave()
{
    if (contents_) {
        QObject::disconnect(contents_.get(), nullptr, receiver_, nullptr);
        contents_.reset();
    }
}

FolderIdentity FolderSubscription::identity() const
{
    return contents_ ? contents_->identity() : FolderIdentity{};
}

}  // namespace runtime
