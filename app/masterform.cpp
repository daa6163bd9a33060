#include "masterform.h"
#include "writeflow.h"
#include "trackreview.h"
#include "facefinder.h"
#include "effects.h"
#include "renderer.h"
#include "detector.h"
#include "disguisestrength.h"
#include "findflow.h"
#include "maskediting.h"
#include "objectsflow.h"
#include "exportreport.h"
#include "readback.h"
#include "writequestions.h"
#include "writtencheck.h"
#include "aboutform.h"
#include "commandgate.h"
#include "helpviewer.h"
#include "projectfile.h"
#include "rectgrip.h"
#include "settingsform.h"
#include "userdialogs.h"
#include "userfiles.h"
#include "videoclip.h"
#include "exportcheck.h"
#include "objectbar.h"
#include "statustext.h"
#include "avierror.h"
#include "exportrun.h"
#include "clipfacts.h"
#include "globals.h"
#include "icons.h"
#include "maker.h"
#include "patches.h"
#include "trackrun.h"
#include "shotwatch.h"
#include "tracktext.h"
#include "rubberband.h"
#include "trackstrip.h"
#include "indexprogress.h"
#include "recentmenu.h"
#include "ui_masterform.h"

#include <QButtonGroup>
#include <QDir>
#include <QFileInfo>
#include <QStatusBar>
#include <QDropEvent>
#include <QMimeData>
#include <QShortcut>
#include <QThread>
#include <QTimer>
#include <algorithm>

namespace nimbrel {

namespace {
const QString kNeedClip = QStringLiteral("Please open a clip first.");

const QString kNeedMask = QStringLiteral("Please set a mask area first.");
const QString kNeedClone = QStringLiteral("Please select a clone area first.");
const QString kNoAccuracy = QStringLiteral("Can't find mask image with the required accuracy!\r\n"
                                           " Adjust Settings or Reselect Mask to continue");
}

// What the window lends its units: writing the clip, its work as files, the clip view's
// gestures and the object bar's commands.
class Tmasterform::Lender : public WriteSurface, public ProjectSurface, public MaskSurface, public ObjectsSurface {
public:
    explicit Lender(Tmasterform& window) : w(window) {}

    VideoClip* clipToWrite() override { return w.m_clip.get(); }
    WritePlan planNow() override { return planWrite(w.m_objects, w.target, w.currentDisguise(), Coeff, *w.m_clip); }
    QImage& exportFrame() override { return w.framebitmap; }
    std::vector<PaintedObject> paintedOn(int32_t f) override { return w.paintedObjects(f); }
    void makeSafe(int object, const WeakDisguise& weak) override
    {
        ObjectList& list = w.m_objects;
        const bool chosen = object == list.chosen();
        const Disguise d = madeSafe(chosen ? w.currentDisguise() : list.at(object).disguise.value_or(Disguise{}), weak);
        if (chosen)
            w.applyDisguise(d);
        else
            list.setDisguise(object, d);
    }
    void lookAt(int object, int32_t f) override
    {
        // A run that has ended keeps the slider until Stop Search: the frame asked for is shown all the same.
        if (w.searching && !w.m_inRun)
            w.StopSearchButClick();
        if (object >= 0)
            w.selectObject(object);
        w.goToFrame(f);
    }
    void markOnView(const QRect& box) override { w.m_ui->aviimage->setMark(box); }
    void showProgress(bool shown) override
    {
        w.m_ui->Gauge1->setVisible(shown);
        w.m_ui->feedbacklab->setVisible(shown);
        if (!shown)
            fitProgressText(0);
    }
    void setProgressText(const QString& text) override
    {
        w.m_ui->feedbacklab->setText(text);
        fitProgressText(w.m_ui->feedbacklab->fontMetrics().horizontalAdvance(text) + 2);
    }
    void setProgress(int percent, bool letEventsRun) override
    {
        if (letEventsRun)
            w.saveprogress(percent);
        else
            w.m_ui->Gauge1->setValue(percent);
    }
    void exportStarts() override
    {
        w.m_exporting = true;
        w.m_exportClock.start();
        w.rewind();
    }
    bool showWritten(int32_t f, const QRect& changed) override
    {
        w.m_paintedArea = changed;
        w.m_framePainted = !changed.isEmpty();
        w.setTrackBarPosition(f);
        w.currentframe = f;
        w.showInView(w.framebitmap);
        w.updateWhere();
        QCoreApplication::processEvents();
        return true;
    }
    void exportEnds() override
    {
        w.m_exporting = false;
        w.m_status->loopEnded();
        w.updateWhere();
    }
    uint64_t clipGeneration() const override { return w.m_clipGeneration; }
    bool stillOpen(uint64_t generation) const override { return generation == w.m_clipGeneration && !w.m_shutDown; }
    void rememberSaveFolder(const QString& path) override { w.m_state.rememberDialogPlace(QStringLiteral("save"), path); }
    const StoredSettings& stored() const override { return w.m_stored; }

    VideoClip* clipNow() override { return w.m_clip.get(); }
    QString trackClipPath() const override { return w.avifilename; }
    int32_t trackLastFrame() const override { return w.lastframe; }
    const std::vector<TrackObject>& objectsNow() override { return w.objects(); }
    // The clip a project or a kept track names: the user did not choose that file now, so the
    // message itself says what is wrong with it.
    bool openClip(const QString& path) override { return w.openavi(path, Tmasterform::Refusal::Said); }
    QString loadObjects(ProjectReader& reader) override { return w.m_roster->load(reader); }
    const std::vector<ShotChange>& cutsNow() override { return w.m_objects.cuts(); }
    void noteCuts(const std::vector<ShotChange>& cuts) override { w.m_objects.noteCuts(cuts); }
    void paintFrame() override { w.paintdisguise(); }
    QString importTrack(const QByteArray& text) override
    {
        // Masks naming an object go to it, made when there is none; the others to the chosen one.
        const QString error = w.m_objects.import(text, w.m_clip->frameCount(), w.target, w.currentDisguise(), w.m_history);
        if (error.isEmpty()) {
            w.m_roster->templateFromMask();
            w.m_roster->show();
            w.showCurrentFrameAgain();
        }
        return error;
    }
    RememberedState& remembered() override { return w.m_state; }

    MyTargetImage& chosenTrack() override { return w.target; }
    int32_t frameNow() const override { return w.currentframe; }
    bool framePainted() const override { return w.m_framePainted; }
    void showCorrected(const QImage& clean) override
    {
        w.framebitmap = clean;
        w.m_framePainted = false;
        w.paintdisguise();
    }
    void showFrameAgain() override { w.showCurrentFrameAgain(); }
    bool inRun() const override { return w.m_inRun; }
    void beginStep(const QString& what) override { w.beginStep(what); }
    void endStep() override { w.endStep(); }
    bool refused(Command command) override { return w.refused(command); }
    bool allows(Command command) const override
    {
        return commandGate(command, nimbrel::windowState(w.playing, w.m_inRun, w.m_exporting)).allowed;
    }
    void markedAnew() override { w.m_search.anchor = QImage(); }
    bool onAMask(const QPoint& p) const override
    {
        const std::vector<const MyTargetImage*> all = w.m_objects.tracks(w.target);
        return std::any_of(all.begin(), all.end(), [&](const MyTargetImage* t) { return maskRect(*t, w.currentframe).contains(p); });
    }

    Disguise disguiseInHand() const override { return w.currentDisguise(); }
    void putDisguise(const Disguise& disguise) override { w.applyDisguise(disguise); }
    bool haveClip(bool tell) override { return w.needClip(tell); }
    void showWhere() override { w.updateWhere(); }
    void restartSearch() override { w.m_search = SearchWork(); }

    QString offeredName(const QString& suffix, const QString& tail) const override { return w.suggestedName(suffix, tail); }
    UserDialogs& dialogs() override { return *w.m_dialogs; }

private:
    // The progress words `width` pixels wide (at least their own room): words wider than the
    // label's own room push the bar and the slider along while they show.
    void fitProgressText(int width)
    {
        Ui::Tmasterform& u = *w.m_ui;
        w.m_trackLeft = fitProgressWords(u.feedbacklab, u.Gauge1, width);
        layOutTrackRow(u.trackpannel, u.TrackBar1, w.m_strip, w.m_trackLeft, 11);
    }

    Tmasterform& w;
};

Tmasterform::Tmasterform(std::unique_ptr<UserDialogs> dialogs, const QString& hivePath, QWidget* parent,
                         const QString& userHivePath)
    : QMainWindow(parent), m_ui(std::make_unique<Ui::Tmasterform>()),
      m_dialogs(dialogs ? std::move(dialogs) : std::make_unique<UserDialogs>()), m_hivePath(hivePath), m_userHivePath(userHivePath),
      m_lender(std::make_unique<Lender>(*this)), m_projects(std::make_unique<ProjectFlow>(this, *m_lender)),
      m_writeFlow(std::make_unique<WriteFlow>(this, *m_lender))
{
    m_ui->setupUi(this);
    buildViews();
    buildMenus();
    connectCommands();
    restoreState();
    trackmode = 1;
    loadsettings();
    m_settingsform = new Tsettingsform(this);
    // OK refuses a pixel size or blur that would leave the object as it is under the effect in hand.
    m_settingsform->setDisguiseCheck([this](int cells, int amount) {
        const QString why = unchangingDisguise(effectIndex(), cells, amount);
        if (why.isEmpty())
            return Tsettingsform::Refused::None;
        m_dialogs->message(m_settingsform, why, UserDialogs::Kind::Error);
        return effectIndex() == EffectPixellate ? Tsettingsform::Refused::PixelSize : Tsettingsform::Refused::Blur;
    });
    m_aboutfrm = new Taboutfrm([this] { m_dialogs->openUrl(QUrl(makerAddress())); }, this);
}

void Tmasterform::buildViews()
{
    Ui::Tmasterform& u = *m_ui;
    u.playbut->setIcon(buttonIcon(ButtonPicture::Play));
    u.StopBut->setIcon(buttonIcon(ButtonPicture::Stop));
    u.StepFBut->setIcon(buttonIcon(ButtonPicture::StepForward));
    u.stepbbut->setIcon(buttonIcon(ButtonPicture::StepBack));
    u.rewbut->setIcon(buttonIcon(ButtonPicture::Rewind));
    u.SpeedButton1->setIcon(buttonIcon(ButtonPicture::SetMask));
    u.StopSearchBut->setIcon(buttonIcon(ButtonPicture::StopSearch));
    u.BitBtn6->setIcon(buttonIcon(ButtonPicture::ClearAll));

    // The caption must fit the button's fixed width under its picture.
    QFont small = u.SpeedButton1->font();
    while (small.pointSizeF() > 5.0
           && QFontMetrics(small).horizontalAdvance(u.SpeedButton1->text()) > u.SpeedButton1->width() - 6)
        small.setPointSizeF(small.pointSizeF() - 0.5);
    u.SpeedButton1->setFont(small);

    u.searchimage->setStretchRatio(true);
    u.cloneimage->setStretchRatio(true);
    u.Panel5->hide();
    u.ClonePannel->hide();
    u.Gauge1->hide();
    u.trackpannel->installEventFilter(this);
    u.colourpannel->installEventFilter(this);
    u.aviscroll->viewport()->installEventFilter(this);

    // The status bar along the foot.
    m_status = std::make_unique<StatusLine>(statusBar());
    m_zoom.attach(u.aviimage, u.aviscroll, m_status->zoomLabel());

    // The timeline of the track under the frame slider, as wide as it.
    auto* stripRow = new QWidget(this);
    stripRow->setObjectName(QStringLiteral("stripRow"));
    stripRow->setFixedHeight(14);
    u.mainGrid->addWidget(stripRow, 2, 0, 1, 2);
    m_strip = new TrackStrip(stripRow);
    m_strip->setObjectName(QStringLiteral("trackStrip"));
    m_strip->setTrack(&target, 0);
    m_strip->setCuts(&m_objects.cuts());
    stripRow->installEventFilter(this);

    // The objects of the track, above the target view.
    m_objectBar = new ObjectBar(u.Panel1);
    m_objectBar->setObjectName(QStringLiteral("objectBar"));
    m_objectBar->move(4, 5);

    m_masks = std::make_unique<MaskEditing>(*m_lender, *u.aviimage, *u.searchimage, *u.cloneimage, *u.SpeedButton1,
                                            *u.SpeedButton2);
    m_roster = std::make_unique<ObjectsFlow>(*m_lender, m_objects, m_history, *m_objectBar, *u.searchimage,
                                             *u.cloneimage, *m_masks);
    m_roster->reset();
}

void Tmasterform::buildMenus()
{
    Ui::Tmasterform& u = *m_ui;
    // The keys people expect of a player and an editor.
    u.Open1->setShortcut(QKeySequence::Open);
    u.SaveWork1->setShortcut(QKeySequence::Save);
    u.Redo1->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    const auto key = [this](QKeySequence sequence, void (Tmasterform::*slot)()) {
        auto* shortcut = new QShortcut(sequence, this);
        connect(shortcut, &QShortcut::activated, this, slot);
    };
    key(Qt::Key_Space, &Tmasterform::playOrStop);
    key(Qt::Key_Right, &Tmasterform::stepKey);
    key(Qt::Key_Left, &Tmasterform::stepBackKey);
    key(Qt::Key_Home, &Tmasterform::rewindKey);
}

void Tmasterform::connectCommands()
{
    Ui::Tmasterform& u = *m_ui;
    using Handler = void (Tmasterform::*)();
    for (auto [action, handler] : std::initializer_list<std::pair<QAction*, Handler>>{
             {u.Open1, &Tmasterform::Open1Click},           {u.Close1, &Tmasterform::Close1Click},
             {u.Exit1, &Tmasterform::Exit1Click},           {u.Write1, &Tmasterform::Write1Click},
             {u.Setttings1, &Tmasterform::Tools1Click},     {u.Content1, &Tmasterform::Content1Click},
             {u.About1, &Tmasterform::About1Click},         {u.SaveWork1, &Tmasterform::SaveWork1Click},
             {u.OpenProject1, &Tmasterform::OpenProject1Click}, {u.ExportTrack1, &Tmasterform::exportTrackClick},
             {u.ImportTrack1, &Tmasterform::importTrackClick}, {u.Undo1, &Tmasterform::undoTrack},
             {u.Redo1, &Tmasterform::redoTrack},            {u.NextWeak1, &Tmasterform::nextWeakFrame},
             {u.PreviousWeak1, &Tmasterform::previousWeakFrame}, {u.FillGaps1, &Tmasterform::fillGapsClick},
             {u.FitToWindow1, &Tmasterform::fitToWindow},   {u.ActualSize1, &Tmasterform::actualSize},
             {u.FindFaces1, &Tmasterform::findFacesClick}})
        connect(action, &QAction::triggered, this, handler);
    for (auto [button, handler] : std::initializer_list<std::pair<QAbstractButton*, Handler>>{
             {u.playbut, &Tmasterform::playbutClick},       {u.StopBut, &Tmasterform::StopButClick},
             {u.StepFBut, &Tmasterform::StepFButClick},     {u.stepbbut, &Tmasterform::stepbbutClick},
             {u.rewbut, &Tmasterform::rewbutClick},         {u.SandDbut, &Tmasterform::SandDbutClick},
             {u.SearchBackBut, &Tmasterform::searchBackClick}, {u.StopSearchBut, &Tmasterform::StopSearchButClick},
             {u.SpeedButton1, &Tmasterform::SpeedButton1Click}, {u.SpeedButton2, &Tmasterform::Clonebtnclick},
             {u.colourpannel, &Tmasterform::colourpannelClick}, {u.BitBtn2, &Tmasterform::BitBtn2Click},
             {u.BitBtn6, &Tmasterform::BitBtn6Click}})
        connect(button, &QAbstractButton::clicked, this, handler);
    connect(u.TrackBar1, &QSlider::valueChanged, this, &Tmasterform::TrackBar1Change);
    connect(m_strip, &TrackStrip::frameChosen, this, &Tmasterform::goToFrame);
    connect(u.aviimage, &ImageView::mousePressed, this, &Tmasterform::AVIImageMouseDown);
    connect(u.aviimage, &ImageView::mouseMoved, this, &Tmasterform::AVIImageMouseMove);
    connect(u.aviimage, &ImageView::mouseReleased, this, &Tmasterform::AVIImageMouseUp);

    auto* effects = new QButtonGroup(this);
    effects->setObjectName(QStringLiteral("RadioGroup1Items"));
    effects->addButton(u.radioColour, 0);
    effects->addButton(u.radioPixellate, 1);
    effects->addButton(u.radioBlur, 2);
    effects->addButton(u.radioClone, 3);
    connect(effects, &QButtonGroup::idToggled, this, [this, effects](int id, bool on) {
        if (!on)
            return;
        // A refused choice puts the effect in use back.
        if (id != m_effectInUse
            && !m_lender->allows(Command::ChooseEffect)) {
            {
                QSignalBlocker hold(effects);
                if (QAbstractButton* b = effects->button(m_effectInUse))
                    b->setChecked(true);
            }
            refused(Command::ChooseEffect); // says why, the effect in use already back
            return;
        }
        m_effectInUse = id;
        RadioGroup1Click();
        // The frame shows the effect chosen, as it would be written.
        if (m_clip && !m_inRun)
            showCurrentFrameAgain();
    });

    connect(m_objectBar, &ObjectBar::chosen, this, &Tmasterform::selectObject);
    connect(m_objectBar, &ObjectBar::addRequested, this, &Tmasterform::addObject);
    connect(m_objectBar, &ObjectBar::removeRequested, this, &Tmasterform::removeObject);
    connect(m_objectBar, &ObjectBar::mergeRequested, this, &Tmasterform::mergeObject);
    connect(m_objectBar, &ObjectBar::renamed, this, &Tmasterform::renameObject);
    connect(m_objectBar, &ObjectBar::shownChanged, this, &Tmasterform::setObjectShown);
    connect(m_objectBar, &ObjectBar::inverseChanged, this, &Tmasterform::setObjectInverse);

    setAcceptDrops(true);
    // Space plays and stops wherever the focus is in the window, not pressing the button that
    // happens to hold it (after File > Open, Set Mask Area).
    for (QAbstractButton* b : findChildren<QAbstractButton*>())
        b->installEventFilter(this);
}

void Tmasterform::restoreState()
{
    // The clips opened before, and the open dialog starting where the last one was.
    m_state = RememberedState(m_userHivePath);
    showRecentClips();
    m_zoom.apply();
    resize(926, 683);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(926 / 2, 683 / 2));
    }
    // The size and place the window had when it was last closed, and the zoom chosen.
    const QByteArray geometry = m_state.geometry();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
    m_zoom.setFitChosen(m_state.zoomFitChosen());
    restoreDialogPlaces();
}

Tmasterform::~Tmasterform()
{
    // The window's parts go before its controls: a control that lets go of the focus as they go
    // (a name being typed, finished) must reach none of them.
    for (QObject* child : findChildren<QObject*>())
        QObject::disconnect(child, nullptr, this, nullptr);
}

void Tmasterform::setDialogs(std::unique_ptr<UserDialogs> dialogs)
{
    if (dialogs)
        m_dialogs = std::move(dialogs);
    restoreDialogPlaces();
}

bool Tmasterform::eventFilter(QObject* watched, QEvent* event)
{
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space && qobject_cast<QAbstractButton*>(watched)
        && static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
        if (event->type() == QEvent::KeyPress && !static_cast<QKeyEvent*>(event)->isAutoRepeat())
            playOrStop();
        return true;
    }
    if (watched == m_ui->colourpannel && event->type() == QEvent::MouseButtonDblClick) {
        colourpannelDblClick();
        return true;
    }
    if (watched == m_ui->aviscroll->viewport() && event->type() == QEvent::Resize && m_zoom.fitted())
        m_zoom.apply();
    // The track bar stretches with the window's width, the strip under it.
    if (event->type() == QEvent::Resize && m_strip && (watched == m_ui->trackpannel || watched == m_strip->parentWidget()))
        layOutTrackRow(m_ui->trackpannel, m_ui->TrackBar1, m_strip, m_trackLeft, 11);
    return QMainWindow::eventFilter(watched, event);
}

bool Tmasterform::avierror(const QString& operation, uint32_t code, const QString& why)
{
    if (code == 0)
        return false;
    m_dialogs->message(this, avierrorText(operation, code), UserDialogs::Kind::Information, {}, why);
    return true;
}

bool Tmasterform::needClip(bool tellUser)
{
    if (m_clip)
        return true;
    if (tellUser)
        m_dialogs->message(this, kNeedClip);
    return false;
}

bool Tmasterform::refused(Command command)
{
    const GateAnswer answer = commandGate(command, nimbrel::windowState(playing, m_inRun, m_exporting));
    if (answer.allowed)
        return false;
    // A box would hold the loop that refused the command (the export, the search run, Play)
    // until it is closed: the status bar says why, and the work goes on.
    if (!answer.refusal.isEmpty())
        m_status->tellRefusal(answer.refusal);
    return true;
}

void Tmasterform::restoreDialogPlaces()
{
    const QString open = m_state.openDialogPlace();
    if (!open.isEmpty())
        m_dialogs->setLastOpenPath(open);
    const QString save = m_state.saveDialogPlace();
    if (!save.isEmpty())
        m_dialogs->setLastSavePath(save);
}

void Tmasterform::fitToWindow()
{
    m_state.rememberZoom(true);
    m_zoom.choose(true);
}

void Tmasterform::actualSize()
{
    m_state.rememberZoom(false);
    m_zoom.choose(false);
}

void Tmasterform::showRecentClips()
{
    if (m_state.recentClips().isEmpty())
        return;
    if (!m_recentMenu) {
        m_recentMenu = new QMenu(QStringLiteral("Recent &Clips"), this);
        m_ui->mnuFile->insertMenu(m_ui->Write1, m_recentMenu);
    }
    fillRecentMenu(m_recentMenu, m_state.recentClips(), [this](const QString& path) {
        if (!refused(Command::OpenClip) && m_projects->keepFirst())
            openavi(path);
    });
}

void Tmasterform::Open1Click()
{
    if (refused(Command::OpenClip) || !m_projects->keepFirst())
        return;
    const QString path = m_dialogs->openFileName(this, QStringLiteral("Open AVI ...."),
                                                 QStringLiteral("Videos|%1||AVI Movie|*.avi||All files|*")
                                                     .arg(VideoClip::openPatterns()),
                                                 QStringLiteral("avi"));
    m_state.rememberDialogPlace(QStringLiteral("open"), path);
    if (!path.isEmpty())
        openavi(path);
}

void Tmasterform::openFromArguments(const QStringList& arguments)
{
    if (arguments.size() < 2 || arguments.at(1).isEmpty())
        return;
    const QString path = arguments.at(1);
    // The clip a restored track belongs to is open already, with that track.
    if (m_clip && sameFile(m_clip->path(), path))
        return;
    if (refused(Command::OpenClip) || !m_projects->keepFirst())
        return;
    openavi(path);
}

void Tmasterform::startUp(const QStringList& arguments)
{
    offerAutosave();
    openFromArguments(arguments);
}

bool Tmasterform::openavi(const QString& path, Refusal refusal)
{
    std::unique_ptr<VideoClip> clip;
    ClipOpening opened;
    {
        IndexProgressDialog indexing(this, path, m_indexClock);
        opened = openForWork(path, clip, indexing.callback());
    }
    // A clip cancelled or refused leaves the clip before as it was; the message stays short and
    // Show Details... says what went wrong in plain words.
    if (opened.refused != ClipOpening::Refused::No) {
        if (opened.refused == ClipOpening::Refused::Cancelled)
            return false;
        if (refusal == Refusal::Said && !opened.why.isEmpty())
            m_dialogs->message(this, opened.caption() + QStringLiteral("\r\n") + opened.why);
        else
            m_dialogs->message(this, opened.caption(), UserDialogs::Kind::Information, {}, opened.why);
        return false;
    }
    QImage first = std::move(opened.first);

    m_clip = std::move(clip);
    ++m_clipGeneration;
    audiostream = m_clip->hasAudio();
    framebitmap = std::move(first);
    m_framePainted = false;
    currentframe = 0;
    m_lostAt = -1;
    showInView(framebitmap);
    // The object marked in another clip is not looked for in this one, nor its clone area painted here.
    m_ui->searchimage->setPicture(QImage());
    m_ui->cloneimage->clearPicture();
    // A clip larger than the view opens fitted so that it shows whole.
    m_zoom.setFitted(opensFitted(framebitmap.size(), m_ui->aviscroll->maximumViewportSize(), m_zoom.fitChosen()));
    currentframe = 0;
    lastframe = m_clip->frameCount() - 1;
    resetTrack(target, m_clip->frameCount());
    m_roster->reset();
    m_history.clear();
    m_search = SearchWork();
    m_strip->setTrack(&target, m_clip->frameCount());
    m_objectBar->show();
    m_projects->clipOpened(); // nothing to lose yet
    m_state.rememberClip(path);
    showRecentClips();
    {
        // The clip opens on frame 0, shown once: the thumb follows without a second fetch.
        QSignalBlocker hold(m_ui->TrackBar1);
        QSlider* bar = m_ui->TrackBar1;
        if (lastframe >= bar->minimum())
            bar->setMaximum(lastframe);
        bar->setMinimum(0);
        bar->setValue(0);
    }
    searching = false;
    avifilename = path;
    updateWhere();
    return true;
}

QString Tmasterform::suggestedName(const QString& suffix, const QString& tail) const
{
    return m_clip ? suggestedFileName(m_clip->path(), m_dialogs->lastSaveFolder(), suffix, tail) : QString();
}

namespace {

// The one local file a drag carries; empty for anything else.
QString droppedFile(const QMimeData* data)
{
    if (!data || !data->hasUrls() || data->urls().size() != 1 || !data->urls().first().isLocalFile())
        return {};
    return data->urls().first().toLocalFile();
}

} // namespace

void Tmasterform::dragEnterEvent(QDragEnterEvent* event)
{
    if (!droppedFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void Tmasterform::dropEvent(QDropEvent* event)
{
    const QString path = droppedFile(event->mimeData());
    if (path.isEmpty())
        return;
    event->acceptProposedAction();
    if (refused(Command::OpenClip) || !m_projects->keepFirst())
        return;
    openavi(path);
}

void Tmasterform::Close1Click()
{
    if (refused(Command::CloseClip) || !m_projects->keepFirst())
        return;
    m_clip.reset();
    ++m_clipGeneration;
    m_ui->aviimage->clearPicture();
    m_zoom.apply();
    m_masks->pictureReplaced();
    m_ui->searchimage->clearPicture();
    m_ui->cloneimage->clearPicture();
    // The closed clip's strip and objects leave the screen; its track is kept, to be saved.
    m_strip->setTrack(&target, 0);
    m_objectBar->hide();
    updateWhere();
}

void Tmasterform::Exit1Click()
{
    close();
}

void Tmasterform::closeEvent(QCloseEvent* event)
{
    // A search run is stopped by closing, as it always was; a changed track is offered first,
    // also after a run that has ended (its Stop Search not yet pressed).
    if (!m_shutDown && !m_inRun && !m_exporting && !m_projects->keepFirst()) {
        event->ignore();
        return;
    }
    if (!m_shutDown) {
        m_shutDown = true;
        m_state.rememberGeometry(saveGeometry());
        // A run or an export closed without the question keeps its track for the next start;
        // otherwise the track was saved, discarded or never changed.
        m_projects->closing(m_inRun || m_exporting);
        playing = false;
        stopsearch = true;
        searching = false;
        disabletransport(false);
        QCoreApplication::processEvents();
        QThread::msleep(1000);
        m_clip.reset();
        ++m_clipGeneration;
        framebitmap = QImage();
    }
    event->accept();
}

bool Tmasterform::grabframe(int32_t frame)
{
    if (!m_clip)
        return false;
    const uint32_t code = m_clip->fetch(frame, framebitmap);
    m_framePainted = false;
    if (code != 0) {
        m_dialogs->message(this, QStringLiteral("Error"));
        return false;
    }
    // The frame as the clip has it, before any disguise is painted on it.
    if (m_objects.takePictures(frame, framebitmap, target))
        m_roster->show();
    return true;
}

void Tmasterform::showframe()
{
    grabframe(currentframe);
    showInView(framebitmap);
}

void Tmasterform::showInView(const QImage& picture)
{
    m_ui->aviimage->setPicture(picture);
    m_viewFrame = currentframe;
    m_masks->pictureReplaced();
}

void Tmasterform::setTrackBarPosition(int position)
{
    m_ui->TrackBar1->setValue(position);
}

void Tmasterform::setPlaybackClock(std::function<int64_t()> now, std::function<void(int64_t)> wait)
{
    m_playClock.set(std::move(now), std::move(wait));
}

void Tmasterform::playbutClick()
{
    if (refused(Command::Play) || !needClip(false))
        return;
    disablesearch(true);
    playing = true;
    const uint64_t generation = m_clipGeneration;
    // Frames already late are passed over, so that a clip that decodes slower than it plays
    // keeps its time.
    m_playClock.start(currentframe, [this](int32_t n) { return m_clip ? frameSeconds(*m_clip, n) : 0.0; });
    while (playing) {
        int32_t next = currentframe + 1;
        if (!playfast) {
            const PlayStep step = m_playClock.next(currentframe, lastframe);
            next = step.frame;
            if (step.waitMicros > 0) {
                m_playClock.wait(step.waitMicros);
                if (!playing || generation != m_clipGeneration)
                    break;
            }
        }
        currentframe = next;
        if (currentframe >= lastframe) {
            playing = false;
            currentframe = lastframe;
        }
        showframe();
        paintdisguise();
        QCoreApplication::processEvents();
        if (generation != m_clipGeneration)
            break; // the clip was closed or replaced meanwhile
        setTrackBarPosition(currentframe);
    }
    m_status->loopEnded();
}

void Tmasterform::playOrStop()
{
    if (playing)
        StopButClick();
    else if (m_ui->playbut->isEnabled())
        playbutClick();
}

// The keys act as their buttons do, and not while the buttons are off (a search run).
void Tmasterform::stepKey()
{
    if (m_ui->StepFBut->isEnabled())
        StepFButClick();
}

void Tmasterform::stepBackKey()
{
    if (m_ui->stepbbut->isEnabled())
        stepbbutClick();
}

void Tmasterform::rewindKey()
{
    if (m_ui->rewbut->isEnabled())
        rewbutClick();
}

void Tmasterform::StopButClick()
{
    disablesearch(false);
    playing = false;
}

void Tmasterform::StepFButClick()
{
    if (refused(Command::Step) || !needClip(false))
        return;
    ++currentframe;
    if (currentframe >= lastframe)
        currentframe = lastframe;
    // Deliberate: the frame is shown, then the bar moves and its change shows the same frame
    // again. The second fetch costs little (the decoder holds the picture) and the bar's handler
    // stays the one place a position turns into a shown frame.
    showframe();
    setTrackBarPosition(currentframe);
    paintdisguise();
}

void Tmasterform::stepbbutClick()
{
    if (refused(Command::Step) || !needClip(false))
        return;
    --currentframe;
    if (currentframe < 0)
        currentframe = 0;
    showframe();
    setTrackBarPosition(currentframe);
    paintdisguise();
}

void Tmasterform::rewbutClick()
{
    if (refused(Command::Step) || !needClip(false))
        return;
    rewind();
}

void Tmasterform::rewind()
{
    currentframe = 0;
    showframe();
    setTrackBarPosition(0);
    paintdisguise();
}

void Tmasterform::TrackBar1Change(int position)
{
    // The export moves the bar itself and paints every frame once; a search run (and the run
    // ended until Stop Search) leaves the bar to the run.
    if (searching || refused(Command::GoToFrame) || !needClip(false))
        return;
    currentframe = position;
    showframe();
    paintdisguise();
}

void Tmasterform::SandDbutClick() { runSearch(1); }

void Tmasterform::searchBackClick() { runSearch(-1); }

void Tmasterform::runSearch(int step)
{
    if (refused(step > 0 ? Command::Search : Command::SearchBack) || !needClip(true))
        return;
    if (targetSize().isEmpty())
        return m_dialogs->message(this, kNeedMask);
    if (!haveCloneArea())
        return;
    disabletransport(true);
    searching = true;
    stopsearch = false;
    m_inRun = true;
    m_lostAt = -1;
    beginStep(QStringLiteral("Search Run"));
    const uint64_t generation = m_clipGeneration;
    const int32_t start = currentframe;
    // A run that starts on a frame shown with its disguise searches the frame as the clip has it.
    if (m_framePainted)
        grabframe(currentframe);
    // A run backwards stops at a frame whose mask the user set; a run forwards only when the
    // setting says so.
    const TrackRun run(start, step, m_clip->frameCount(), framesExported(*m_clip), step < 0 || handstop);
    ShotWatch shots(steadytrack, step);
    while (generation == m_clipGeneration && !stopsearch && !run.stopBefore(target, currentframe))
        if (!searchPass(generation, run, shots))
            break;
    if (generation == m_clipGeneration) {
        m_objects.noteCuts(shots.changes()); // for the strip and the weak frames
        endStep();
    }
    m_inRun = false;
    m_status->loopEnded();
    updateWhere();
}

bool Tmasterform::searchPass(uint64_t generation, const TrackRun& run, ShotWatch& shots)
{
    const int step = run.step();
    const int32_t f = currentframe;
    // A steady run stops before it carries the mask into another shot, on the new shot's first
    // frame, where a new mask is marked to run on.
    if (const std::optional<ShotStop> stop = shots.look(f, framebitmap)) {
        clearCarried(target, *stop);
        if (stop->at != f && grabframe(stop->at))
            setTrackBarPosition(currentframe = stop->at);
        showStop();
        m_dialogs->message(this, shotStopText(m_objects.chosenObject().name, *stop));
        return false;
    }
    // The template: the target view's picture, the mask patch at first and then the patch found
    // in the frame before. Settings are read afresh for every pass.
    const PassOutcome pass = trackPass(target, m_ui->searchimage->picture(), framebitmap, f,
                                       SearchSettings{trackmode, surround, Coeff, step < 0, steadytrack, followsize},
                                       m_search);
    if (!pass.accepted) {
        // The frame where the object was lost is shown and named, beside the message that says
        // what happened: it is where a new mask is marked.
        if (pass.searched && !pass.outOfMemory) {
            m_lostAt = f;
            showStop();
        }
        if (pass.searched || pass.outOfMemory)
            m_dialogs->message(this, pass.outOfMemory ? QString::fromLatin1(kSearchOutOfMemory) : kNoAccuracy,
                               UserDialogs::Kind::Error, pass.outOfMemory ? QString() : QStringLiteral("Error"));
        return false;
    }

    // Disguise the template and paint it over the frame.
    const int effect = effectIndex();
    if (effect == EffectBlur) {
        m_ui->searchimage->blur(0, 0, 0, 0, blur);
    } else {
        QImage& painted = m_ui->searchimage->pictureForEditing();
        paintEffect(painted, effect, inputsOf(currentDisguise()));
        m_ui->searchimage->update();
    }
    pasteArea(framebitmap, m_ui->searchimage->picture(), pass.place.topLeft());
    m_framePainted = true;
    showInView(framebitmap);
    updateWhere();
    QCoreApplication::processEvents();
    if (generation != m_clipGeneration)
        return false;

    // The clean patch found here is what the next frame is searched for.
    m_ui->searchimage->setPicture(pass.clean);
    const std::optional<int32_t> next = run.after(f);
    if (!next)
        return false; // the run ends on frame 0 or on the clip's last frame
    currentframe = *next;
    setTrackBarPosition(currentframe);
    grabframe(currentframe);
    QCoreApplication::processEvents();
    return generation == m_clipGeneration;
}

void Tmasterform::showStop()
{
    paintdisguise(); // shows the frame, with every mask it has
    showInView(framebitmap);
    updateWhere();
}

void Tmasterform::StopSearchButClick()
{
    stopsearch = true;
    searching = false;
    disabletransport(false);
}

bool Tmasterform::haveCloneArea()
{
    // Clone with nothing to clone from would leave the object in view.
    if (effectIndex() != EffectClone || !m_ui->cloneimage->picture().isNull())
        return true;
    m_dialogs->message(this, kNeedClone);
    return false;
}

void Tmasterform::Write1Click()
{
    if (refused(Command::WriteClip) || !needClip(true) || !haveCloneArea())
        return;
    // Another shown object to be cloned over without a clone area is chosen, to be given one.
    if (const int cloneless = m_objects.cloneWithoutArea(EffectClone); cloneless >= 0) {
        selectObject(cloneless);
        haveCloneArea();
        return;
    }
    m_writeFlow->write();
}

int Tmasterform::saveprogress(int percent)
{
    m_ui->Gauge1->setValue(percent);
    QCoreApplication::processEvents();
    return 0;
}

void Tmasterform::writeavi(const QString& path)
{
    m_writeFlow->writeTo(path);
}

void Tmasterform::findFacesClick()
{
    if (refused(Command::FindObjects) || !needClip(true))
        return;
    const uint64_t generation = m_clipGeneration;
    FoundForWindow found = findFacesForWindow(this, *m_dialogs, *m_clip, m_findSettings, objects(), currentDisguise(),
                                              Coeff, surround, [&] { return m_lender->stillOpen(generation); },
                                              m_indexClock);
    m_objects.noteCuts(found.cuts); // for the strip and the weak frames
    if (found.objects.empty())
        return;
    const int first = m_objects.size();
    // An object in hand with no mask yet gives way to the first one found. One as it was made
    // leaves the list, and the written file's report, rather than stay there empty; one the user
    // named stays for them to mark.
    const bool untouched = m_objects.chosenUntouched(target);
    m_objects.append(std::move(found.objects));
    if (untouched) {
        m_roster->remove();
        selectObject(first - 1);
    } else if (!anyMask(target)) {
        selectObject(first);
    } else {
        m_roster->show();
        showCurrentFrameAgain();
    }
    m_dialogs->message(this, foundText(found.names));
}

void Tmasterform::Tools1Click()
{
    if (refused(Command::Settings))
        return;
    m_settingsform->exec();
    savesettings();
}

QString Tmasterform::helpFile(const QString& programFolder)
{
    return HelpViewer::pageFile(programFolder);
}

void Tmasterform::Content1Click()
{
    // A missing page shows nothing, as an unanswered request to the desktop would.
    const QString page = HelpViewer::pageFile(QCoreApplication::applicationDirPath());
    if (page.isEmpty() || m_dialogs->openUrl(QUrl::fromLocalFile(page)))
        return;
    // No program on this desktop takes the page: it opens in a window of our own.
    if (!m_helpViewer)
        m_helpViewer = new HelpViewer(this);
    m_helpViewer->showPage(page);
}

void Tmasterform::About1Click()
{
    m_aboutfrm->exec();
}

void Tmasterform::SaveWork1Click()
{
    m_projects->save();
}

void Tmasterform::OpenProject1Click()
{
    if (!refused(Command::OpenProject) && m_projects->keepFirst())
        m_projects->open();
}

void Tmasterform::exportTrackClick()
{
    if (needClip(true))
        m_projects->exportTrack();
}

void Tmasterform::importTrackClick()
{
    if (!refused(Command::ImportTrack) && needClip(true))
        m_projects->importTrack();
}

void Tmasterform::loadsettings()
{
    m_stored = readStoredSettings(m_hivePath, m_userHivePath);
    if (!m_stored.keyOpened) {
        m_dialogs->message(this, QStringLiteral("Cannot read key ") + kSettingsKey);
        return;
    }
    takeStoredSettings(m_stored);
    if (!m_stored.readError.isEmpty())
        m_dialogs->message(this, QStringLiteral("Unable to read to registry.") + QChar(13) + m_stored.readError);
    if (!m_stored.outOfRange.isEmpty())
        m_dialogs->message(this, m_stored.outOfRange.join(QChar(13)));
}

void Tmasterform::savesettings()
{
    const QString error = writeStoredSettings(m_hivePath, m_userHivePath,
                                              settingsInUse(m_stored, m_settingsform->disguiseSet()), m_stored);
    if (!error.isEmpty())
        m_dialogs->message(this, QStringLiteral("Unable to write to registry.") + QChar(13) + error);
}

void Tmasterform::SpeedButton1Click()
{
    m_masks->maskButtonClicked();
}

void Tmasterform::Clonebtnclick()
{
    m_masks->cloneButtonClicked();
}

QSize Tmasterform::targetSize() const
{
    return m_ui->searchimage->picture().size();
}

QRect Tmasterform::currentMask() const
{
    return maskRect(target, currentframe);
}

void Tmasterform::AVIImageMouseDown(int x, int y) { m_masks->press(x, y); }

void Tmasterform::AVIImageMouseMove(int x, int y) { m_masks->move(x, y); }

void Tmasterform::AVIImageMouseUp(int x, int y) { m_masks->release(x, y); }

void Tmasterform::copytarget(const QPoint& from, const QPoint& to)
{
    m_masks->markObject(from, to);
}

void Tmasterform::copyclone(const QPoint& corner)
{
    m_masks->placeClone(corner);
}

int Tmasterform::effectIndex() const
{
    const auto* group = findChild<QButtonGroup*>(QStringLiteral("RadioGroup1Items"));
    return group ? group->checkedId() : 0;
}

void Tmasterform::RadioGroup1Click()
{
    const int effect = effectIndex();
    m_ui->colourpannel->setVisible(effect == 0);
    m_ui->Panel5->setVisible(effect == 3);
    m_ui->SpeedButton2->setVisible(effect == 3);
    m_ui->ClonePannel->setVisible(effect == 3);
}

void Tmasterform::setFillColour(const QColor& colour)
{
    m_fillColour = colour;
    m_ui->colourpannel->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: #ffffff; border: 1px inset gray; }").arg(colour.name()));
}

void Tmasterform::colourpannelClick()
{
    if (refused(Command::ChooseColour))
        return;
    if (const std::optional<QColor> chosen = m_dialogs->chooseColour(this))
        setFillColour(*chosen);
}

void Tmasterform::colourpannelDblClick()
{
    colourpannelClick();
}

void Tmasterform::showCurrentFrameAgain()
{
    showframe();
    setTrackBarPosition(currentframe);
    paintdisguise();
}

void Tmasterform::BitBtn2Click()
{
    if (refused(Command::ClearFrameMask) || !needClip(false))
        return;
    beginStep(QStringLiteral("Clear Frame Mask"));
    clearMasks(target, currentframe, currentframe);
    endStep();
    showCurrentFrameAgain();
}

void Tmasterform::BitBtn6Click()
{
    if (refused(Command::ClearAllMasks) || !needClip(false))
        return;
    if (anyMask(target, lastframe + 1) && !m_dialogs->confirm(this, QStringLiteral("Clear the masks of every frame?")))
        return;
    beginStep(QStringLiteral("Clear All Masks"));
    clearMasks(target, 0, lastframe);
    endStep();
    showCurrentFrameAgain();
}

void Tmasterform::disabletransport(bool flag)
{
    m_ui->playbut->setEnabled(!flag);
    m_ui->StopBut->setEnabled(!flag);
    m_ui->StepFBut->setEnabled(!flag);
    m_ui->stepbbut->setEnabled(!flag);
    m_ui->rewbut->setEnabled(!flag);
}

void Tmasterform::disablesearch(bool flag)
{
    m_ui->SandDbut->setEnabled(!flag);
    m_ui->StopSearchBut->setEnabled(!flag);
    // Search Back is Search and Disguise the other way.
    m_ui->SearchBackBut->setEnabled(!flag);
}

void Tmasterform::blendedges(QImage& bitmap, uint16_t left, uint16_t right, uint16_t top, uint16_t bottom)
{
    nimbrel::blendedges(bitmap, left, right, top, bottom);
}

void Tmasterform::updateWhere()
{
    m_strip->setAccuracy(Coeff);
    m_strip->setCurrent(m_clip ? currentframe : -1);
    m_strip->update();
    m_ui->Undo1->setEnabled(m_history.canUndo());
    m_ui->Redo1->setEnabled(m_history.canRedo());
    // Each names the step it takes back or does again.
    m_ui->Undo1->setText(m_history.undoText());
    m_ui->Redo1->setText(m_history.redoText());
    m_objectBar->setEnabled(!m_inRun && !m_exporting);
    // With several objects, the one being worked on is outlined.
    m_ui->aviimage->setOutline(m_clip && m_objects.size() > 1 && !m_inRun && !m_exporting ? currentMask() : QRect());
    if (!m_clip) {
        m_status->clear();
        return;
    }
    // How to mark, while no object has a mask; a long loop leaves it as it was.
    if (!playing && !m_inRun && !m_exporting)
        m_status->showHint(!m_objects.anyMasked(target));
    WhereFacts facts;
    facts.frames = m_clip->frameCount();
    facts.current = currentframe;
    facts.inView = m_viewFrame;
    facts.lostAt = m_lostAt;
    facts.inRun = m_inRun;
    facts.exporting = m_exporting;
    facts.exported = framesExported(*m_clip);
    facts.exportMs = m_exporting ? m_exportClock.elapsed() : 0;
    facts.track = &target;
    facts.secondsOf = [this](int32_t n) { return frameSeconds(*m_clip, n); };
    facts.total = clipSeconds(*m_clip);
    const Where where = whereStatus(facts);
    m_lostAt = where.lostAt;
    m_status->show(where.text, QFileInfo(m_clip->path()).fileName());
}

void Tmasterform::beginStep(const QString& what)
{
    m_history.begin(target, m_objects.chosenObject().id, what);
}

void Tmasterform::endStep()
{
    m_history.commit(target);
    updateWhere();
}

void Tmasterform::undoTrack()
{
    if (refused(Command::Undo) || !needClip(false))
        return;
    if (const std::optional<int> id = m_history.undoObject())
        selectObject(m_objects.indexOfId(*id));
    if (m_history.undo(target)) {
        // A search from here looks for what the frame's mask holds now, not for the patch of
        // the step taken back.
        m_roster->templateFromMask();
        showCurrentFrameAgain();
    }
    updateWhere();
}

void Tmasterform::redoTrack()
{
    if (refused(Command::Undo) || !needClip(false))
        return;
    if (const std::optional<int> id = m_history.redoObject())
        selectObject(m_objects.indexOfId(*id));
    if (m_history.redo(target)) {
        // A search from here looks for what the frame's mask holds now, not for the patch of
        // the step taken back.
        m_roster->templateFromMask();
        showCurrentFrameAgain();
    }
    updateWhere();
}

void Tmasterform::goToFrame(int32_t f)
{
    if (!m_clip || searching || refused(Command::GoToFrame) || f < 0 || f > lastframe)
        return;
    if (f == m_ui->TrackBar1->value()) {
        currentframe = f;
        showCurrentFrameAgain();
    } else {
        setTrackBarPosition(f); // shows the frame as the slider does
    }
}

void Tmasterform::nextWeakFrame()
{
    if (!m_clip || searching || refused(Command::GoToFrame))
        return;
    if (const std::optional<int32_t> f = TrackReview(target, Coeff, m_objects.cuts()).nextWeak(currentframe, 1))
        goToFrame(*f);
}

void Tmasterform::previousWeakFrame()
{
    if (!m_clip || searching || refused(Command::GoToFrame))
        return;
    if (const std::optional<int32_t> f = TrackReview(target, Coeff, m_objects.cuts()).nextWeak(currentframe, -1))
        goToFrame(*f);
}

void Tmasterform::fillGapsClick()
{
    if (refused(Command::FillGaps) || !needClip(true))
        return;
    beginStep(QStringLiteral("Fill Gaps"));
    const int32_t filled = fillGaps(target, fillgap);
    endStep();
    if (filled > 0)
        showCurrentFrameAgain();
    else
        m_dialogs->message(this, QStringLiteral("There are no gaps of up to %1 frames between masks to fill.").arg(fillgap));
}

Disguise Tmasterform::currentDisguise() const
{
    Disguise d;
    d.effect = effectIndex();
    d.colour = m_fillColour;
    d.pixsize = pixsize;
    d.blur = blur;
    d.clone = m_ui->cloneimage->picture();
    return d;
}

void Tmasterform::applyDisguise(const Disguise& d)
{
    if (QAbstractButton* b = findChild<QButtonGroup*>(QStringLiteral("RadioGroup1Items"))->button(d.effect))
        b->setChecked(true);
    setFillColour(d.colour);
    // The project's pixel size and blur paint its frames in this session; the stored settings
    // stay as they are until the user presses OK in Settings.
    pixsize = d.pixsize;
    blur = d.blur;
    if (!d.clone.isNull())
        m_ui->cloneimage->setPicture(d.clone);
    RadioGroup1Click();
}

void Tmasterform::paintdisguise()
{
    updateWhere();
    m_paintedArea = QRect();
    if (!m_clip || framebitmap.isNull())
        return;
    const std::vector<PaintedObject> painted = paintedObjects(currentframe);
    if (painted.empty())
        return;
    // The view lets go of the frame it shares, so that painting does not copy the whole frame.
    m_ui->aviimage->clearPicture();
    m_paintedArea = renderObjects(framebitmap, painted, currentframe);
    m_framePainted = m_framePainted || !m_paintedArea.isEmpty();
    showInView(framebitmap);
    QCoreApplication::processEvents();
}

std::vector<PaintedObject> Tmasterform::paintedObjects(int32_t f) const
{
    std::vector<PaintedObject> out;
    for (const ObjectList::View& v : m_objects.shownOn(f, target, currentDisguise()))
        out.push_back(paintedObject(*v.track, v.disguise, v.object->inverse));
    return out;
}

const std::vector<TrackObject>& Tmasterform::objects()
{
    return m_objects.synced(target, currentDisguise());
}

void Tmasterform::selectObject(int index)
{
    m_roster->choose(index);
}

void Tmasterform::addObject()
{
    m_roster->add();
}

void Tmasterform::removeObject()
{
    m_roster->remove();
}

void Tmasterform::mergeObject(int other)
{
    m_roster->merge(other);
}

bool Tmasterform::renameObject(int index, const QString& name)
{
    return m_roster->rename(index, name);
}

void Tmasterform::setObjectShown(bool shown)
{
    m_roster->setShown(shown);
}

void Tmasterform::setObjectInverse(bool inverse)
{
    m_roster->setInverse(inverse);
}

} // namespace nimbrel
