#pragma once
#include "commandgate.h"
#include "effects.h"
#include "maskediting.h"
#include "ntregistry.h"
#include "objectlist.h"
#include "playback.h"
#include "projectflow.h"
#include "rememberedstate.h"
#include "searchpass.h"
#include "settingsform.h"
#include "statusline.h"
#include "storedsettings.h"
#include "trackreview.h"
#include "userdialogs.h"
#include "videoclip.h"
#include "viewzoom.h"

#include <QElapsedTimer>
#include <QImage>
#include <QMainWindow>
#include <functional>
#include <memory>

class QLabel;
class QMenu;
class QTimer;

namespace Ui {
class Tmasterform;
}

namespace nimbrel {

class HelpViewer;
class ObjectBar;
class ObjectsFlow;
class ProjectReader;
class Taboutfrm;
class TrackRun;
class ShotWatch;
class TrackStrip;
class WriteFlow;
struct PaintedObject;
struct WeakDisguise;

// The main window: the clip view, the target and clone views, the effect choice, the search
// and transport buttons, the frame track bar and the menu, and the state they share. Its
// handlers wire the controls to the units that decide (the command gate, the object list, the
// track run, the export run and its checks, the clip's facts, the mask gestures, the session).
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
    // opened leaves the clip open before, and its track, as they were; the message is short, with
    // what is wrong under Show Details, or (Said) says that in itself.
    enum class Refusal { Short, Said };
    bool openavi(const QString& path, Refusal refusal = Refusal::Short);
    bool clipOpen() const { return m_clip != nullptr; }
    const VideoClip* clip() const { return m_clip.get(); }
    // The clock Play keeps time with, in microseconds, and how it waits; tests give their own.
    // Unset: the steady clock, and a wait that lets every other command act.
    void setPlaybackClock(std::function<int64_t()> now, std::function<void(int64_t)> wait);
    // The clock, in milliseconds, that tells when an open has indexed long enough to show its
    // progress; unset, the steady clock.
    void setIndexClock(std::function<int64_t()> now) { m_indexClock = std::move(now); }
    const QStringList& recentClips() const { return m_state.recentClips(); }
    QMenu* recentMenu() const { return m_recentMenu; }
    // The clip named on the command line (a file manager's "Open with") opens as File > Open
    // opens it, asking first about unsaved work.
    void openFromArguments(const QStringList& arguments);
    // Once the window shows: a track an earlier run left unsaved is offered first, then the clip
    // named on the command line opens (not a second time when it is the restored track's).
    void startUp(const QStringList& arguments);
    // View > Fit to Window and Actual Size; a clip larger than the view opens fitted.
    void fitToWindow();
    void actualSize();
    bool zoomFitted() const { return m_zoom.fitted(); }
    QString zoomText() const { return m_zoom.text(); }

    // The unsaved track is kept at `path` every `intervalMs` (empty: nowhere), or beside it while
    // another running copy keeps its own there (autosavePath() says where).
    void setAutosave(const QString& path, int intervalMs = 60000) { m_projects->setAutosave(path, intervalMs); }
    const QString& autosavePath() const { return m_projects->autosavePath(); }
    void autosaveNow() { m_projects->autosaveNow(); }
    // Each track an earlier run left unsaved is offered back until one is restored.
    void offerAutosave() { m_projects->offerAutosave(); }

    // Says a failed step of the clip code for a non-zero code; `why` goes under Show Details.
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
    // Space, Right, Left and Home act as their buttons do, and not while those are off.
    void playOrStop();
    void stepKey();
    void stepBackKey();
    void rewindKey();
    void StepFButClick();
    void stepbbutClick();
    void rewbutClick();
    void TrackBar1Change(int position);
    void SandDbutClick();
    // The same search towards frame 0; it stops at a frame set by hand.
    void searchBackClick();
    void StopSearchButClick();
    bool searchRunning() const { return m_inRun; } // searching may already be cleared by Stop Search
    void Write1Click();
    void writeavi(const QString& path);
    // Sets the gauge to `percent` and lets pending events run once; 0 tells the export to go on.
    int saveprogress(int percent);
    bool exporting() const { return m_exporting; }
    // Edit > Find Faces and Plates: the faces (and plates) of the clip found and followed, each
    // a new object of the list.
    void findFacesClick();
    void Tools1Click();
    void Content1Click();
    void About1Click();
    Taboutfrm* aboutfrm() { return m_aboutfrm; }
    // The program's own help window, once Help > Contents had no desktop program to go to.
    HelpViewer* helpViewer() { return m_helpViewer; }
    static QString helpFile(const QString& programFolder);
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
    bool settingMask() const { return m_masks->settingMask(); }
    bool selectingClone() const { return m_masks->selectingClone(); }
    void blendedges(QImage& bitmap, uint16_t left, uint16_t right, uint16_t top, uint16_t bottom);

    void loadsettings();
    void savesettings();
    Tsettingsform* settingsform() { return m_settingsform; }
    void disabletransport(bool flag);
    void disablesearch(bool flag);

    // Edit: Undo and Redo whole steps of the track, the weak frames (lost, weak, or unmasked
    // inside the track), Fill Gaps.
    void undoTrack();
    void redoTrack();
    void nextWeakFrame();
    void previousWeakFrame();
    void fillGapsClick();
    TrackStrip* trackStrip() const { return m_strip; }
    // Moves to frame f and shows it with its disguise, as the slider does.
    void goToFrame(int32_t f);
    // The disguise the controls show (the chosen object's), and putting one in them.
    Disguise currentDisguise() const;
    void applyDisguise(const Disguise& disguise);

    // The objects of the track, in painting order, the chosen one's track being `target`.
    const std::vector<TrackObject>& objects();
    int selectedObject() const { return m_objects.chosen(); }
    ObjectBar* objectBar() const { return m_objectBar; }
    void selectObject(int index);
    void addObject();
    void removeObject();
    void mergeObject(int other);
    bool renameObject(int index, const QString& name);
    void setObjectShown(bool shown);
    void setObjectInverse(bool inverse);

    // The status bar: where in the clip the window is, what it is doing, and the clip's name.
    void updateWhere();
    QString whereText() const { return m_status->whereText(); }
    // How to mark the object, said while a clip is open and no object has a mask; empty otherwise.
    QString hintText() const { return m_status->hintText(); }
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
    // Asks the command gate whether `command` may run now, saying a refusal that has words.
    // Every command's handler starts with it.
    bool refused(Command command);
    bool needClip(bool tellUser);
    bool grabframe(int32_t frame);
    void showframe();
    void setTrackBarPosition(int position);
    // Shows `picture` in the clip view; a rubber band drawn into the picture before goes with it.
    void showInView(const QImage& picture);
    void showCurrentFrameAgain();
    void rewind();
    QSize targetSize() const;
    void setFillColour(const QColor& colour);
    // False, having said so, when Clone is chosen and no clone area is selected.
    bool haveCloneArea();
    void runSearch(int step);
    // One pass of the run over frame currentframe; false when the run must end.
    bool searchPass(uint64_t generation, const TrackRun& run, ShotWatch& shots);
    // Shows the frame a run stopped on, with every mask it has.
    void showStop();
    // Around every change of the track that Undo takes back as one step.
    // `what` names it as Edit > Undo and Redo say it.
    void beginStep(const QString& what);
    void endStep();
    QRect currentMask() const;
    std::vector<PaintedObject> paintedObjects(int32_t f) const;
    QString suggestedName(const QString& suffix, const QString& tail = {}) const;
    void restoreDialogPlaces();
    void showRecentClips();
    int m_trackLeft = 224; // where the slider starts in its row
    // What Find Faces and Plates was last asked for; its smallest size follows each clip until one is set.
    FindSettings m_findSettings{DetectOptions{true, false, false, 0}};

    std::unique_ptr<Ui::Tmasterform> m_ui;
    std::unique_ptr<UserDialogs> m_dialogs;
    std::unique_ptr<VideoClip> m_clip;
    // Changes whenever the clip is opened, closed or released, so that a loop that let events
    // run can tell that the clip it worked on is gone.
    uint64_t m_clipGeneration = 0;
    bool m_shutDown = false;
    QString m_hivePath;
    QString m_userHivePath;
    // The window as its units see it (the surfaces of writeflow, projectflow, maskediting and
    // objectsflow), and those units.
    class Lender;
    std::unique_ptr<Lender> m_lender;
    std::unique_ptr<ProjectFlow> m_projects;
    std::unique_ptr<WriteFlow> m_writeFlow;
    std::unique_ptr<MaskEditing> m_masks;  // the clip view's gestures (made with the views)
    std::unique_ptr<ObjectsFlow> m_roster; // the object bar's commands (made with the views)
    StoredSettings m_stored; // what the store held when read, and which of our values it has
    RememberedState m_state;
    ObjectList m_objects;
    TrackHistory m_history;
    SearchWork m_search;
    bool m_inRun = false;
    bool m_exporting = false;
    QElapsedTimer m_exportClock;
    PlayClock m_playClock;
    std::function<int64_t()> m_indexClock;
    // framebitmap holds a disguise painted over the clip's picture; the part the last
    // paintdisguise changed (empty when it painted nothing).
    bool m_framePainted = false;
    QRect m_paintedArea;
    // The frame whose picture the clip view shows: at the end of a run it is the frame processed
    // last, while currentframe already names the next one.
    int32_t m_viewFrame = 0;
    int32_t m_lostAt = -1;  // the frame on which the last run lost the object
    int m_effectInUse = 0;  // put back when a change of the effect is refused
    QColor m_fillColour = Qt::black;
    ViewZoom m_zoom;
    TrackStrip* m_strip = nullptr;
    ObjectBar* m_objectBar = nullptr;
    QMenu* m_recentMenu = nullptr;
    std::unique_ptr<StatusLine> m_status;
    Tsettingsform* m_settingsform = nullptr;
    Taboutfrm* m_aboutfrm = nullptr;
    HelpViewer* m_helpViewer = nullptr;
};

} // namespace nimbrel
