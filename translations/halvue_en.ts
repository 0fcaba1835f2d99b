<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QObject</name>
    <message>
        <source>Arrow keys</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pan and tilt the active panel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>+ / -</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zoom the active panel in / out</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Home</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Centre the active panel&apos;s view</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 to 8</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Recall preset 1 to 8</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>F11</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show the active panel full screen, or leave it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Escape</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Leave full screen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tab / Shift+Tab</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Make the next / previous panel active</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ctrl+J</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save a JPEG snapshot</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ctrl+R</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start or stop recording</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>halvue::CExportDlg</name>
    <message>
        <source>Export</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 from %2 to %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Camera %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dewarped, as the panel shows it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>As recorded (the camera&apos;s own picture)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Browse...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Video (*.mkv *.mp4 *.avi *.ts);;All files (*)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Video (*.mp4 *.mkv *.avi)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export to</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose a file to export to.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A dewarped export is written as .mp4, .mkv or .avi.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 already exists; choose another name.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The folder %1 does not exist.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exporting...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancelling...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exporting... %1 frames</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export cancelled; the unfinished file was removed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export cancelled.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exported %1 frames to %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>halvue::CMarloCamDlg</name>
    <message>
        <source>Camera No.:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Live</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>VIEW Layout:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Playback</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Target</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All VIEW</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Only Active VIEW</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>View Mode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Camera on a wall: show the picture upright as seen from the side</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Camera on the ceiling, looking down</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Camera on a desk or the floor, looking up</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dewarp into one natural view that you can turn and zoom</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dewarp into four views looking in four directions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dewarp into a wide panorama</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show the whole round fisheye picture</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dewarp</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Button Panel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Up</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Left</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Right</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Down</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Center</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Small</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Adjust</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auto fit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preset</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Set</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rotate</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Capture</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rec Start</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rec Stop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>JPEG</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Setting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The camera shown in the active panel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show the camera live in the active panel, or stop it (Shift: start every panel that has a camera)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>How many panels the window shows and how they are arranged</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open the playback controls to replay recordings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The buttons below act on every panel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The buttons below act on the active panel only</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Turn the round fisheye picture into natural views</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tilt the view up (hold to keep moving)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tilt the view down (hold to keep moving)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Turn the view left (hold to keep moving)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Turn the view right (hold to keep moving)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bring the view back to the centre</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zoom out (hold to keep zooming)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zoom in (hold to keep zooming)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>How fast the buttons turn and zoom the view</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show or hide the small picture of the whole fisheye in the corner</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Line up the fisheye circle by hand (press again to finish)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Find the fisheye circle in the picture and fit the view to it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preset %1: click to choose it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Store the current views in the chosen preset</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Empty the chosen preset</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Go through the stored presets one after another</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start recording the view to a video file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop recording</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save the view as a JPEG picture</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cameras, folders and file names</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About Halvue and its version</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About Halvue</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Now Connecting...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The settings could not be saved to %1: %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Jpeg Save Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>VIEW%1 Jpeg Save Failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PopUp</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Video File...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;About Halvue...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reconnect now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Video File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Videos (*.mkv *.mp4 *.avi *.mov *.ts);;All files (*)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restore the panels at start</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>VIEW%1: no image circle found</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>VIEW%1: camera &quot;%2&quot; was removed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The cameras and what each is doing. Double click one to start or stop it, or drag it onto a panel.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cameras</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show or hide the list of cameras</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keyboard</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Action</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keyboard...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>halvue::CPlayerDlg</name>
    <message>
        <source>The day to play the recording from</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The time of day to play the recording from</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Playback Control</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Date</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Time</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shift-drag on the time line to select what to export</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Play backwards, faster with each press</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop playing the recording</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pause the recording</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Play the recording from the date and time above</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Play forwards, faster with each press</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>halvue::CSetCamListDlg</name>
    <message>
        <source>Add the camera typed above to the list</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove the selected cameras</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Load the selected camera into the fields</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Store the fields into the selected camera</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Move the selected camera up</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Move the selected camera down</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>/path, rtsp://host:port/path or the Motion-JPEG path</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Always: recorded whenever Halvue runs, shown or not</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Camera stream: the camera&apos;s own video, unchanged, in Matroska files; dewarped view: the panel&apos;s picture as Motion-JPEG AVI</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> min</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A new file every this many minutes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> days</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unlimited</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Recordings older than this are deleted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The name shown for this camera</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The camera&apos;s or recorder&apos;s IP address or host name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The user name the camera asks for</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The password the camera asks for</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The port the camera sends its video on</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The port of the camera&apos;s web server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Which stream of the camera, or which channel of a recorder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>How Halvue reaches the camera: directly or through a recorder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The camera&apos;s model, which sets its lens and how to ask for video</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>For other cameras: the address of the video stream</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>For other cameras: the fisheye lens, so that dewarping is right</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Camera Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP Address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>User ID</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Model</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stream Port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Http Port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stream/Camera No.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stream address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lens</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Record</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kind</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New file every</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keep recordings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Del</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Edit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>保存リストは%1までです。</source>
        <translation>The save list holds at most %1 entries.</translation>
    </message>
    <message>
        <source>Type</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Camera No.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pass</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Always</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Off</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dewarped view</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Camera stream</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lens %1 (%2°%3)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>, equidistant</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter a Camera Name.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter the camera&apos;s IP Address or host name.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 must be a number from 1 to 65535.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 must not hold line breaks, tabs or other control characters.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The %1 can hold at most %2 characters.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>RTSP transport</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>none</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>For other cameras: the address of the camera&apos;s smaller second stream, which small panels show instead of the main one</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sub-stream address</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>halvue::CSetPathDlg</name>
    <message>
        <source>Choose the folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Movie</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Directory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>.avi</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Max Size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>GB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>JPEG</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>.jpg</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File Name Format</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Camera Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>year</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>month</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>day</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>hour</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>minite</source>
        <translation>minute</translation>
    </message>
    <message>
        <source>second</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Image Size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Input size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The same aspect ratio as the view
(Jpeg Only)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Manual</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Width</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>X</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Height</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The folder recordings are saved in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The name of each recording; the letters on the right are replaced by the camera name and the time</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Recording stops when the recordings take this much room</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The folder JPEG pictures are saved in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The name of each JPEG picture; the letters on the right are replaced by the camera name and the time</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Width of saved pictures, in pixels</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Height of saved pictures, in pixels</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save pictures at the camera&apos;s size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save JPEG pictures with the shape of the panel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save pictures at the size given below</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Folder</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>halvue::CSettingDlg</name>
    <message>
        <source>Setting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Camera List</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Path</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keep the changes and close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Close without keeping the changes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>automatic</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>off</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Decode the cameras&apos; video on the graphics hardware where this computer has it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hardware decoding:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>main only</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show a camera&apos;s smaller second stream in panels too small for the main stream&apos;s detail</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sub-streams:</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>halvue::CStaticEx</name>
    <message>
        <source>sub</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>main</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 %2x%3, %4</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>software</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not Found Directory! 
Check [Settings]-[Path]-[Directory].</source>
        <translation>Not Found Directory! 
Check [Setting]-[Path]-[Directory].</translation>
    </message>
    <message>
        <source>Rec failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Recording Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>VIEW%1 Recording Failed
%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Now Connecting...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No such video file: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Saved %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>REC %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>halvue::CTimeLine</name>
    <message>
        <source>%1 d</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 h</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 min</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear selection</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>halvue::CameraListModel</name>
    <message>
        <source>connecting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>off</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>live</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>recording</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>reconnecting: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 - %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 - %2 (%3)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1
Double click to start or stop it; drag it onto a panel to show it there.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>halvue::ImageViewDlg</name>
    <message>
        <source>EXIT</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>halvue::OnvifFinder</name>
    <message>
        <source>Look for ONVIF cameras on the network</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add the selected found camera to the list</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The user name the found camera asks for</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The password the found camera asks for</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Find cameras</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add camera</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>all of the local network</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ask one address directly (a camera across a VPN or another subnet); leave empty to search the local network</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Found Camera</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP Address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Service Address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>User ID</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>At address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Profile</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The address &quot;%1&quot; is not a host name or address.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Searching for cameras...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Asking %1...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Search failed: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No camera answered.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 camera(s) found.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select a found camera first.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot add the camera: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading the camera&apos;s profiles...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not added.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Asking for the stream address...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Added %1.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
