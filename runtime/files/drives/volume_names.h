// The names a person knows their volumes by, made from what the mount table and GVFS call them.
#pragma once

#include <QByteArray>
#include <QString>

namespace runtime {

struct MountEntry;

// The name of a share the desktop opened through GVFS, from its folder's name there:
// "smb-share:server=nas,share=photos" is "photos на nas", "nfs:host=nas,prefix=%2Fexport%2Fdata"
// "data на nas", "sftp:host=nas,user=anna" "anna@nas". GVFS's percent-escapes are decoded.
QString gvfsShareName(const QByteArray& folderName);

// The name of a network or FUSE mount from its source: "anna@nas" for sshfs, "data на nas" for
// NFS's "nas:/export/data", "photos на nas" for SMB's "//nas/photos", "gdrive" for rclone's
// "gdrive:" (and the folder's name for a folder it serves); empty where the source names nothing
// a person would know.
QString mountSourceName(const MountEntry& mount);

}  // namespace runtime
