#pragma once
#include "aboutform.h"
#include "helpviewer.h"
#include "autosavefile.h"
#include "commandgate.h"
#include "maskselection.h"
#include "objectlist.h"
#include "storedsettings.h"
#include "effects.h"
#include "ntregistry.h"
#include "playback.h"
#include "searchpass.h"
#include "settingsform.h"
#include "projectfile.h"
#include "rectgrip.h"
#include "rememberedstate.h"
#include "renderer.h"
#include "trackobjects.h"
#include "trackglobs.h"
#include "trackreview.h"
#include "userdialogs.h"
#include "videoclip.h"
#include "viewzoom.h"

#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>

namespace Ui {
class Tmasterform;
}

namespace nimbrel {

class ObjectBar;
class TrackStrip;
class TrackRun;

// The main window: the clip view, the target and clone views, the effect choice, the search
// and transport buttons, the frame track bar and the menu, and the state they share.
class Tmasterform : public QMainWindow {
    Q_OBJECT
public:
    // `dialogs` answers every message and file dialog (the real boxes when null); `hivePath` is
    // the registry hive the settings are loaded from and saved to. With `userHivePath`, the
    // user's hive is read before it, value by value, and takes what is saved.
    explicit Tmasterform(std::unique_ptr<UserDialogs> dialogs = nullptr,
                         const QString& hivePath = machineHivePath(), QWidget* parent = nullptr,
                         const QString& userHivePath = QString());
    ~Tmasterform() override;

    // Tests put their own dialogs in place before driving the window.
    void setDialogs(std::unique_ptr<UserDialogs> dialogs);
    UserDialogs& dialogs() { return *m_dialogs; }
    Ui::Tmasterform& ui() { return *m_ui; }

    // Opens the clip at `path`, shows its frame 0 and clears the track. A clip that cannot be
    // opened leaves the clip open before, and its track, as they were.
    bool openavi(const QString& path);
    // The clock Play keeps time with, in microseconds, and how it waits; tests give their own.
    // Unset: the steady clock, and a wait that lets every other command act.
    void setPlaybackClock(std::function<int64_t()> now, std::function<void(int64_t)> wait);
    // Frame n's time in the clip, in seconds.
    const QStringList& recentClips() const { return m_state.recentClips(); }
    QMenu* recentMenu() const { return m_recentMenu; }
    // Opens the clip named after the program on its command line (a file manager's "Open with"),
    // as File > Open does, asking first about unsaved work; nothing when none is named.
    void openFromArguments(const QStringList& arguments);
    // What the program does once the window shows: a track an earlier run left unsaved is
    // offered first, then the clip named on the command line opens. A restored track is unsaved
    // work, so opening the named clip asks about it, and the user's answer decides; the clip
    // the restored track belongs to is not opened a second time.
    void startUp(const QStringList& arguments);
    bool clipOpen() const { return m_clip != nullptr; }
    // View > Fit to Window and View > Actual Size. A clip larger than the view opens fitted, as
    // does every clip once the user chose Fit to Window; otherwise it opens at 1:1.
    void fitToWindow();
    void actualSize();
    bool zoomFitted() const { return m_zoom.fitted(); }

    // Where the track is kept every `intervalMs` while it holds changes not saved as a project,
    // so that a crash or a power cut loses little of it; empty: nowhere. The program gives a
    // file in the user's data folder; while another running copy keeps its track there, this
    // window keeps its own beside it (autosavePath() says where).
    void setAutosave(const QString& path, int intervalMs = 60000);
    const QString& autosavePath() const { return m_autosave.path(); }
    // Writes the autosave now when the track holds unsaved changes.
    void autosaveNow();
    // At start: each track an earlier run left unsaved (never one of a copy still running) is
    // offered back, until one is restored. Restored, it opens with its clip as a changed track,
    // not yet saved; discarded, it is dropped; kept (or the question closed), it waits for the
    // next start.
    void offerAutosave();
    QString zoomText() const { return m_zoom.text(); }
    const VideoClip* clip() const { return m_clip.get(); }

    // Shows a message for a non-zero result code; true when it showed one.
    // Says a failed step of the clip code; `why`, the plain reason, goes under Show Details.
    bool avierror(const QString& operation, uint32_t code, const QString& why = {});

    // The window's state, read by the tests and the other parts of the program.
    bool playing = false;
    bool searching = false;
    bool stopsearch = false;
    bool audiostream = false;
    int32_t currentframe = 0;
    int32_t lastframe = 0;
    QImage framebitmap;
    QString avifilename;
    MyTargetImage target;

    void Open1Click();
    void Close1Click();
    void Exit1Click();
    void playbutClick();
    void StopButClick();
    // Space, Right, Left and Home.
    void playOrStop();
    void stepKey();
    void stepBackKey();
    void rewindKey();
    void StepFButClick();
    void stepbbutClick();
    void rewbutClick();
    void TrackBar1Change(int position);
    void SandDbutClick();
    // The same search from the current frame towards frame 0; it stops at a frame set by hand.
    void searchBackClick();
    void StopSearchButClick();
    void Write1Click();
    void writeavi(const QString& path);
    // Sets the gauge to `percent` and lets pending events run once; 0 tells the export to go on.
    int saveprogress(int percent);
    bool exporting() const { return m_exporting; }
    void Tools1Click();
    void Content1Click();
    void About1Click();
    Taboutfrm* aboutfrm() { return m_aboutfrm; }
    // The program's own help window, once Help > Contents had no desktop program to go to.
    HelpViewer* helpViewer() { return m_helpViewer; }
    static QString helpFile(const QString& programFolder) { return HelpViewer::pageFile(programFolder); }
    void SaveWork1Click();
    void OpenProject1Click();
    // File > Export Track... (CSV or JSON by the name's extension) and Import Track... (CSV).
    void exportTrackClick();
    void importTrackClick();

    // Marking the mask and the clone area, the effect and its colour, clearing masks.
    void SpeedButton1Click();
    void Clonebtnclick();
    void AVIImageMouseDown(int x, int y);
    void AVIImageMouseMove(int x, int y);
    void AVIImageMouseUp(int x, int y);
    void copytarget(const QPoint& from, const QPoint& to);
    void copyclone(const QPoint& corner);
    void RadioGroup1Click();
    void colourpannelClick();
    void colourpannelDblClick();
    void BitBtn2Click();
    void BitBtn6Click();
    int effectIndex() const;
    QColor fillColour() const { return m_fillColour; }
    bool settingMask() const { return m_selection.settingMask(); }
    bool selectingClone() const { return m_selection.selectingClone(); }

    void loadsettings();
    void savesettings();
    Tsettingsform* settingsform() { return m_settingsform; }

    // True while the search loop runs (searching may already be cleared by Stop Search).
    bool searchRunning() const { return m_inRun; }
    void blendedges(QImage& bitmap, uint16_t left, uint16_t right, uint16_t top, uint16_t bottom);

    void disabletransport(bool flag);
    void disablesearch(bool flag);
    // Edit: undo and redo whole steps of the track (a mask set, a clear, Fill Gaps, a search run).
    void undoTrack();
    void redoTrack();
    const TrackHistory& history() const { return m_history; }
    // Edit > Next and Previous Weak Frame: lost, weak, or unmasked inside the track.
    void nextWeakFrame();
    void previousWeakFrame();
    // Edit > Fill Gaps: runs of unmasked frames no longer than the setting, between two masks.
    void fillGapsClick();
    TrackStrip* trackStrip() const { return m_strip; }
    // Moves to frame f and shows it with its disguise, as the slider does.
    void goToFrame(int32_t f);
    // The disguise as chosen now (effect, colour, pixel size, blur amount, clone patch), and
    // putting one back, as a project keeps it.
    ProjectDisguise currentDisguise() const;
    void applyDisguise(const ProjectDisguise& disguise);

    // The objects of the track, in painting order; the chosen one is the one every command acts
    // on, and while chosen its track is `target` and its disguise the one the controls show.
    const std::vector<TrackObject>& objects();
    int selectedObject() const { return m_objects.chosen(); }
    ObjectBar* objectBar() const { return m_objectBar; }
    void selectObject(int index);
    // A new object, chosen, with the chosen one's effect and no masks yet.
    void addObject();
    // Removes the chosen object, asking first when it has masks; the last one stays.
    void removeObject();
    // False, having said why, for a name another object has.
    bool renameObject(int index, const QString& name);
    void setObjectShown(bool shown);
    void setObjectInverse(bool inverse);

    // The status bar: where in the clip the window is, what it is doing, and the clip's name.
    void updateWhere();
    QString whereText() const { return m_whereLabel->text(); }
    // Paints the recorded disguise of the current frame onto framebitmap and shows it.
    void paintdisguise();

protected:
    void closeEvent(QCloseEvent* event) override;
    // A clip dropped on the window opens as File > Open AVI would open it.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The constructor's parts: the views beside the form's own, the keys, the connections, and
    // what the window keeps from its last run.
    void buildViews();
    void buildMenus();
    void connectCommands();
    void restoreState();
    bool grabframe(int32_t frame);
    void showframe();
    void setTrackBarPosition(int position);
    bool needClip(bool tellUser);
    // Shows `picture` in the clip view; a rubber band drawn into the picture before goes with it.
    void showInView(const QImage& picture);
    QSize targetSize() const;
    void setFillColour(const QColor& colour);
    void showCurrentFrameAgain();

    // Asks the command gate whether `command` may run now; a refusal is said to the user
    // where it has words. Every command's handler starts with it.
    bool refused(Command command);
    // Back to frame 0, shown with its disguise.
    void rewind();
    // False, having said so, when Clone is chosen and no clone area is selected.
    bool haveCloneArea();
    EffectInputs effectInputs() const;
    // One pass of the search run over frame currentframe; false when the run must end.
    // `step` 1 runs forwards, -1 backwards.
    bool searchPass(uint64_t generation, const TrackRun& run);
    void runSearch(int step);
    // Around every change of the track that Undo takes back as one step.
    void beginStep();
    void endStep();
    TrackHistory m_history;
    TrackStrip* m_strip = nullptr;

    // Search run state.
    SearchWork m_search;
    bool m_inRun = false;
    bool m_exporting = false;
    // The part of framebitmap the last paintdisguise changed; empty when it painted nothing.
    QRect m_paintedArea;
    // The gestures on the clip view, and the clean picture of the frame whose mask a drag corrects.
    MaskSelection m_selection;
    QImage m_editClean;
    void drawBands(const MaskSelection::Step& step);
    QRect currentMask() const;
    RectGrip gripUnder(int x, int y) const;
    void applyMaskEdit(const QRect& r);
    // framebitmap holds a disguise painted over the clip's picture.
    bool m_framePainted = false;
    // The frame whose picture the clip view shows: at the end of a run it is the frame processed
    // last, while currentframe already names the next one.
    int32_t m_viewFrame = 0;
    // The frame on which the last run lost the object, or -1.
    int32_t m_lostAt = -1;
    // The effect the radio group showed last, put back when a change of it is refused.
    int m_effectInUse = 0;

    QColor m_fillColour = Qt::black;

    std::unique_ptr<Ui::Tmasterform> m_ui;
    std::unique_ptr<UserDialogs> m_dialogs;
    std::unique_ptr<VideoClip> m_clip;
    QString m_hivePath;
    QString m_userHivePath;
    // What the settings store held when read, and which of our values it has.
    StoredSettings m_stored;
    ObjectList m_objects;
    ObjectBar* m_objectBar = nullptr;
    // One object, "Object 1", holding `target`.
    void resetObjects();
    void showObjects();
    // Reads a project's records and objects into the window, the first object chosen.
    QString loadObjects(ProjectReader& reader);
    // The objects painted on frame f: shown, with a mask there.
    std::vector<PaintedObject> paintedObjects(int32_t f) const;
    // The object bar and, when `changed`, the frame show the chosen object's new state.
    void showChosenAgain(bool changed);
    // Makes the chosen object the one in hand: its track becomes `target`, its disguise the
    // controls', and the frame is shown again.
    void takeUpChosen();
    // The tracks as last saved or loaded, to tell whether closing would lose work.
    QByteArray m_savedTrack;
    bool trackChanged();
    void markTrackSaved();
    // Offers to save a changed track as a project; false when the user cancels (or the save
    // does not happen), and the action that asked must not go on.
    bool keepTrackFirst();
    bool saveProject();
    // The project the open clip's track was last saved as or loaded from; empty for none.
    QString m_projectPath;
    // The name a save or open dialog offers for a file ending in `suffix`: the current clip's
    // name with `tail` and that extension, in the folder last saved to (or the clip's own).
    QString suggestedName(const QString& suffix, const QString& tail = {}) const;
    // File > Recent Clips: the last clips opened, newest first, kept beside the user's settings
    // (none without a user's hive). The menu appears once there is one.
    // What the window remembers from one run to the next (nothing without a user's hive).
    RememberedState m_state;
    QMenu* m_recentMenu = nullptr;
    void rememberClip(const QString& path);
    // Where the open and save dialogs start, as the last run left them.
    void restoreDialogPlaces();
    void rememberDialogPlace(const QString& key, const QString& path);
    AutosaveFile m_autosave;
    QTimer* m_autosaveTimer = nullptr;
    void dropAutosave();
    ViewZoom m_zoom;
    QLabel* m_zoomLabel = nullptr;
    void showRecentClips();
    PlayClock m_playClock;
    Tsettingsform* m_settingsform = nullptr;
    Taboutfrm* m_aboutfrm = nullptr;
    HelpViewer* m_helpViewer = nullptr;
    QLabel* m_whereLabel = nullptr;
    QLabel* m_fileLabel = nullptr;
    QElapsedTimer m_exportClock;
    // Changes whenever the clip is opened, closed or released, so that a loop that let events
    // run can tell that the clip it worked on is gone.
    uint64_t m_clipGeneration = 0;
    bool m_shutDown = false;
};

} // namespace nimbrel
