// Every notification name and userInfo key that crosses modules, spelled as the program knows
// them. Pass them where a QString is expected: post(notification::XMPRatingChanged, ...),
// userInfo.value(userInfoKey::imageURL). Values under the "...URL" keys are absolute file paths
// (QString), the program's form of a file URL.
#pragma once

#include <QtCore/QLatin1StringView>

namespace fq {

namespace notification {

// Images and their sidecars
inline constexpr QLatin1StringView XMPRatingChanged("XMPRatingChanged");
inline constexpr QLatin1StringView XMPLabelChanged("XMPLabelChanged");
inline constexpr QLatin1StringView XMPOrientationChanged("XMPOrientationChanged");
inline constexpr QLatin1StringView XMPMetadataReset("XMPMetadataReset");
inline constexpr QLatin1StringView ImageRotationRequested("ImageRotationRequested");
inline constexpr QLatin1StringView ImageRotationChanged("ImageRotationChanged");
inline constexpr QLatin1StringView ImageFileRenamed("ImageFileRenamed");
inline constexpr QLatin1StringView FileCopiedToFolder("FileCopiedToFolder");

// Image level cache and previews
inline constexpr QLatin1StringView CacheInvalidated("CacheInvalidated");
inline constexpr QLatin1StringView ThumbnailReady("ThumbnailReady");
inline constexpr QLatin1StringView TWFolderPreviewDidChange("TWFolderPreviewDidChange");
inline constexpr QLatin1StringView TWFolderPreviewDidPersist("TWFolderPreviewDidPersist");

// Editors, grid and viewers
inline constexpr QLatin1StringView RawEditorOpened("RawEditorOpened");
inline constexpr QLatin1StringView RawEditorClosed("RawEditorClosed");
inline constexpr QLatin1StringView RestoreGridFocus("RestoreGridFocus");
inline constexpr QLatin1StringView FocusSearchField("FocusSearchField");
inline constexpr QLatin1StringView SelectAllImages("SelectAllImages");
inline constexpr QLatin1StringView FQGridDragBegan("FQGridDragBegan");
inline constexpr QLatin1StringView FQGridDragEnded("FQGridDragEnded");
// Any menu of the program is about to open (posted by MenuTracking on the main thread, no sender).
inline constexpr QLatin1StringView MenuDidBeginTracking("MenuDidBeginTracking");
inline constexpr QLatin1StringView FQFullscreenCameraCommand("FQFullscreenCameraCommand");

// Menu commands (posted with no sender)
inline constexpr QLatin1StringView PublishPhotosOnline("PublishPhotosOnline");
inline constexpr QLatin1StringView QuickWebPublishToggle("QuickWebPublishToggle");
inline constexpr QLatin1StringView OpenPublishedWebPage("OpenPublishedWebPage");
inline constexpr QLatin1StringView PublishPublicWebGallery("PublishPublicWebGallery");
inline constexpr QLatin1StringView ShowPublishedGalleries("ShowPublishedGalleries");
inline constexpr QLatin1StringView DuplicateSelectedImages("DuplicateSelectedImages");
inline constexpr QLatin1StringView OpenEditWindow("OpenEditWindow");
inline constexpr QLatin1StringView OpenAppleEditWindow("OpenAppleEditWindow");
inline constexpr QLatin1StringView CopyRawSettings("CopyRawSettings");
inline constexpr QLatin1StringView PasteRawSettings("PasteRawSettings");
inline constexpr QLatin1StringView PasteRawSettingsSpecial("PasteRawSettingsSpecial");
inline constexpr QLatin1StringView ShowXMPData("ShowXMPData");
inline constexpr QLatin1StringView ResetXMPMetadata("ResetXMPMetadata");
inline constexpr QLatin1StringView ExportRecognizedTags("ExportRecognizedTags");
inline constexpr QLatin1StringView SetColorLabel("SetColorLabel");
inline constexpr QLatin1StringView RotateImage("RotateImage");
inline constexpr QLatin1StringView ShowInFinder("ShowInFinder");

// Library, sharing, offline disks, search
inline constexpr QLatin1StringView TWSharedFoldersChanged("TWSharedFoldersChanged");
inline constexpr QLatin1StringView TWSyncDeltaApplied("TWSyncDeltaApplied");
inline constexpr QLatin1StringView OfflineDiskShadowDidLoad("OfflineDiskShadowDidLoad");
inline constexpr QLatin1StringView OfflineDiskShadowDidReconcile("OfflineDiskShadowDidReconcile");
inline constexpr QLatin1StringView TWSearchLanguagesChanged("TWSearchLanguagesChanged");

// Feedback outbox
inline constexpr QLatin1StringView ZUNOFeedbackQueueDidUpdate("ZUNOFeedbackQueueDidUpdate");

// Film engine (declared; nothing posts it)
inline constexpr QLatin1StringView FQFilmEngineStatusDidChange("FQFilmEngineStatusDidChange");

} // namespace notification

namespace userInfoKey {

inline constexpr QLatin1StringView imageURL("imageURL"); // the image's path
inline constexpr QLatin1StringView quarterTurns("quarterTurns"); // clockwise quarter turns
inline constexpr QLatin1StringView orientation("orientation"); // EXIF orientation code
inline constexpr QLatin1StringView rating("rating");
inline constexpr QLatin1StringView label("label");
// RotateImage: "clockwise" or "counterclockwise"
inline constexpr QLatin1StringView direction("direction");
inline constexpr QLatin1StringView oldURL("oldURL"); // ImageFileRenamed
inline constexpr QLatin1StringView newURL("newURL");
inline constexpr QLatin1StringView folderURL("folderURL");
inline constexpr QLatin1StringView fileName("fileName");
inline constexpr QLatin1StringView path("path"); // TWFolderPreviewDidChange, ...DidPersist
inline constexpr QLatin1StringView folder("folder"); // TWSyncDeltaApplied
inline constexpr QLatin1StringView summary("summary"); // TWSyncDeltaApplied
inline constexpr QLatin1StringView text("text"); // FocusSearchField
inline constexpr QLatin1StringView command("command"); // FQFullscreenCameraCommand
inline constexpr QLatin1StringView id("id"); // ZUNOFeedbackQueueDidUpdate
inline constexpr QLatin1StringView state("state");
inline constexpr QLatin1StringView reason("reason");

} // namespace userInfoKey

} // namespace fq
