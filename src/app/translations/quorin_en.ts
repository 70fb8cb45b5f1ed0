<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>AgreementView</name>
    <message>
        <source>Licence Agreement</source>
        <translation>Licence Agreement</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>May Quorin keep itself up to date?</source>
        <translation>May Quorin keep itself up to date?</translation>
    </message>
    <message>
        <source>Updates</source>
        <translation>Updates</translation>
    </message>
    <message>
        <source>Yes – ask me every second week whether Quorin may look for a new version, and then install it automatically</source>
        <translation>Yes – ask me every second week whether Quorin may look for a new version, and then install it automatically</translation>
    </message>
    <message>
        <source>No – Quorin never looks for new versions</source>
        <translation>No – Quorin never looks for new versions</translation>
    </message>
    <message>
        <source>New versions are digitally signed and installed only after the signature has been checked. Your conversations, notes and models are not touched. You can change this in Settings.</source>
        <translation>New versions are digitally signed and installed only after the signature has been checked. Your conversations, notes and models are not touched. You can change this in Settings.</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>Accept</source>
        <translation>Accept</translation>
    </message>
</context>
<context>
    <name>ChatComposer</name>
    <message>
        <source>Send</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>Answering from your notes. Click to answer from Redor alone.</source>
        <translation>Answering from your notes. Click to answer from Redor alone.</translation>
    </message>
    <message>
        <source>Answer from your notes</source>
        <translation>Answer from your notes</translation>
    </message>
    <message>
        <source>Ask your notes…</source>
        <translation>Ask your notes…</translation>
    </message>
    <message>
        <source>Write a message…</source>
        <translation>Write a message…</translation>
    </message>
</context>
<context>
    <name>ChatModel</name>
    <message>
        <source>%1 — %2 GB</source>
        <translation>%1 — %2 GB</translation>
    </message>
    <message>
        <source>%1 — %2 of %3 GB</source>
        <translation>%1 — %2 of %3 GB</translation>
    </message>
    <message>
        <source>starting…</source>
        <translation>starting…</translation>
    </message>
    <message>
        <source>The conversation could not be saved: %1</source>
        <translation>The conversation could not be saved: %1</translation>
    </message>
    <message>
        <source>I&apos;ll remember that: “%1”</source>
        <translation>I&apos;ll remember that: “%1”</translation>
    </message>
    <message>
        <source>Reading your notes… %1 of %2</source>
        <translation>Reading your notes… %1 of %2</translation>
    </message>
    <message>
        <source>Summarising the earlier conversation…</source>
        <translation>Summarising the earlier conversation…</translation>
    </message>
    <message numerus="yes">
        <source> · oldest %n turn(s) left out to fit the window</source>
        <translation>
            <numerusform> · oldest %n turn left out to fit the window</numerusform>
            <numerusform> · oldest %n turns left out to fit the window</numerusform>
        </translation>
    </message>
    <message>
        <source>(stopped)</source>
        <translation>(stopped)</translation>
    </message>
    <message>
        <source>(no reply)</source>
        <translation>(no reply)</translation>
    </message>
    <message numerus="yes">
        <source>%n prompt tokens</source>
        <translation>
            <numerusform>%n prompt token</numerusform>
            <numerusform>%n prompt tokens</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n prompt tokens (%1 cached)</source>
        <translation>
            <numerusform>%n prompt token (%1 cached)</numerusform>
            <numerusform>%n prompt tokens (%1 cached)</numerusform>
        </translation>
    </message>
    <message>
        <source> at %1/s · %2 generated at %3/s</source>
        <translation> at %1/s · %2 generated at %3/s</translation>
    </message>
</context>
<context>
    <name>ChatPhasePanel</name>
    <message>
        <source>Looking for DAD-Uviva…</source>
        <translation>Looking for DAD-Uviva…</translation>
    </message>
    <message>
        <source>Loading DAD-Uviva…</source>
        <translation>Loading DAD-Uviva…</translation>
    </message>
    <message>
        <source>The first time, the compact weights are prepared once (about half a minute).</source>
        <translation>The first time, the compact weights are prepared once (about half a minute).</translation>
    </message>
    <message>
        <source>DAD-Uviva is not on this computer yet</source>
        <translation>DAD-Uviva is not on this computer yet</translation>
    </message>
    <message>
        <source>Quorin downloads it once from Hugging Face (3.6 GB) and runs it locally from then on.</source>
        <translation>Quorin downloads it once from Hugging Face (3.6 GB) and runs it locally from then on.</translation>
    </message>
    <message>
        <source>Downloading DAD-Uviva</source>
        <translation>Downloading DAD-Uviva</translation>
    </message>
    <message>
        <source>Something went wrong</source>
        <translation>Something went wrong</translation>
    </message>
    <message>
        <source>Download DAD-Uviva</source>
        <translation>Download DAD-Uviva</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Try Again</translation>
    </message>
</context>
<context>
    <name>ChatSettings</name>
    <message>
        <source>Settings</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Reply budget</source>
        <translation>Reply budget</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>Temperature</translation>
    </message>
    <message>
        <source>Redor&apos;s window is 4,096 tokens. Long conversations drop their oldest turns to fit; New starts over.</source>
        <translation>Redor&apos;s window is 4,096 tokens. Long conversations drop their oldest turns to fit; New starts over.</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>System prompt</source>
        <translation>System prompt</translation>
    </message>
    <message>
        <source>Reset to Default</source>
        <translation>Reset to Default</translation>
    </message>
    <message>
        <source>Return closes the settings; Shift+Return starts a new line.</source>
        <translation>Return closes the settings; Shift+Return starts a new line.</translation>
    </message>
    <message>
        <source>Today&apos;s date is added automatically.</source>
        <translation>Today&apos;s date is added automatically.</translation>
    </message>
    <message>
        <source>Speed and precision</source>
        <translation>Speed and precision</translation>
    </message>
    <message>
        <source>Fast</source>
        <translation>Fast</translation>
    </message>
    <message>
        <source>Balanced</source>
        <translation>Balanced</translation>
    </message>
    <message>
        <source>Exact</source>
        <translation>Exact</translation>
    </message>
    <message>
        <source>Reply budget: %1 tokens</source>
        <translation>Reply budget: %1 tokens</translation>
    </message>
    <message>
        <source>Temperature: %1 (always the most likely word)</source>
        <translation>Temperature: %1 (always the most likely word)</translation>
    </message>
    <message>
        <source>Temperature: %1</source>
        <translation>Temperature: %1</translation>
    </message>
    <message>
        <source>4-bit weights: the fastest replies, a little further from the exact model.</source>
        <translation>4-bit weights: the fastest replies, a little further from the exact model.</translation>
    </message>
    <message>
        <source>4- and 8-bit weights: nearly as fast, and close to the exact model. Recommended.</source>
        <translation>4- and 8-bit weights: nearly as fast, and close to the exact model. Recommended.</translation>
    </message>
    <message>
        <source>The published 16-bit weights: exactly the model as released, about 2.5× slower.</source>
        <translation>The published 16-bit weights: exactly the model as released, about 2.5× slower.</translation>
    </message>
</context>
<context>
    <name>ChatTranscript</name>
    <message>
        <source>Ask Redor something.</source>
        <translation>Ask Redor something.</translation>
    </message>
    <message>
        <source>DAD-Uviva is a Danish model from Danish Foundation Models. It runs entirely on this machine — nothing you type leaves it.</source>
        <translation>DAD-Uviva is a Danish model from Danish Foundation Models. It runs entirely on this machine — nothing you type leaves it.</translation>
    </message>
</context>
<context>
    <name>ChatView</name>
    <message>
        <source>Stop</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>System prompt, reply budget, temperature</source>
        <translation>System prompt, reply budget, temperature</translation>
    </message>
    <message>
        <source>New</source>
        <translation>New</translation>
    </message>
    <message>
        <source>1.8B · ZIR-Udar · %1 · on this computer&apos;s GPU</source>
        <translation>1.8B · ZIR-Udar · %1 · on this computer&apos;s GPU</translation>
    </message>
    <message>
        <source>1.8B · ZIR-Udar · on this computer&apos;s CPU</source>
        <translation>1.8B · ZIR-Udar · on this computer&apos;s CPU</translation>
    </message>
</context>
<context>
    <name>CorrectionSheet</name>
    <message>
        <source>Correct the answer</source>
        <translation>Correct the answer</translation>
    </message>
    <message>
        <source>You asked</source>
        <translation>You asked</translation>
    </message>
    <message>
        <source>Redor answered</source>
        <translation>Redor answered</translation>
    </message>
    <message>
        <source>What is right? Write it as a fact, e.g. “Loki is a male god.”</source>
        <translation>What is right? Write it as a fact, e.g. “Loki is a male god.”</translation>
    </message>
    <message>
        <source>The right answer</source>
        <translation>The right answer</translation>
    </message>
    <message>
        <source>Remember this from now on</source>
        <translation>Remember this from now on</translation>
    </message>
    <message>
        <source>Redor itself does not change. Quorin shows it this fact whenever a question is about it, and keeps the correction in your feedback file.</source>
        <translation>Redor itself does not change. Quorin shows it this fact whenever a question is about it, and keeps the correction in your feedback file.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Save</translation>
    </message>
</context>
<context>
    <name>DictationButton</name>
    <message>
        <source>Dictate in Danish</source>
        <translation>Dictate in Danish</translation>
    </message>
    <message>
        <source>Stop, and write what was said</source>
        <translation>Stop, and write what was said</translation>
    </message>
    <message>
        <source>Throw the recording away</source>
        <translation>Throw the recording away</translation>
    </message>
    <message>
        <source>Writing it out…</source>
        <translation>Writing it out…</translation>
    </message>
</context>
<context>
    <name>FolderDetail</name>
    <message numerus="yes">
        <source>%n notes</source>
        <translation>
            <numerusform>%n note</numerusform>
            <numerusform>%n notes</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>LanguageSection</name>
    <message>
        <source>Same as the system</source>
        <translation>Same as the system</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>Takes effect the next time Quorin starts.</source>
        <translation>Takes effect the next time Quorin starts.</translation>
    </message>
</context>
<context>
    <name>LevelMeter</name>
    <message>
        <source>Microphone level</source>
        <translation>Microphone level</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Quorin</source>
        <translation>Quorin</translation>
    </message>
    <message>
        <source>Licence Agreement</source>
        <translation>Licence Agreement</translation>
    </message>
    <message>
        <source>Dictation</source>
        <translation>Dictation</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>New Conversation</source>
        <translation>New Conversation</translation>
    </message>
    <message>
        <source>New Note</source>
        <translation>New Note</translation>
    </message>
    <message>
        <source>New Folder</source>
        <translation>New Folder</translation>
    </message>
    <message>
        <source>New Voice Note</source>
        <translation>New Voice Note</translation>
    </message>
    <message>
        <source>Save Note</source>
        <translation>Save Note</translation>
    </message>
    <message>
        <source>Quit Quorin</source>
        <translation>Quit Quorin</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>&amp;Edit</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>Undo</translation>
    </message>
    <message>
        <source>Redo</source>
        <translation>Redo</translation>
    </message>
    <message>
        <source>Cut</source>
        <translation>Cut</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>Paste</source>
        <translation>Paste</translation>
    </message>
    <message>
        <source>Select All</source>
        <translation>Select All</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;View</translation>
    </message>
    <message>
        <source>Chat with Redor</source>
        <translation>Chat with Redor</translation>
    </message>
    <message>
        <source>Write</source>
        <translation>Write</translation>
    </message>
    <message>
        <source>Memory</source>
        <translation>Memory</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>Look for a New Version…</source>
        <translation>Look for a New Version…</translation>
    </message>
</context>
<context>
    <name>MemoryModel</name>
    <message>
        <source>There is no feedback to export yet.</source>
        <translation>There is no feedback to export yet.</translation>
    </message>
    <message>
        <source>The feedback file cannot be exported onto itself.</source>
        <translation>The feedback file cannot be exported onto itself.</translation>
    </message>
    <message>
        <source>The memory folder could not be made: %1</source>
        <translation>The memory folder could not be made: %1</translation>
    </message>
</context>
<context>
    <name>MemoryRow</name>
    <message>
        <source>A correction you made</source>
        <translation>A correction you made</translation>
    </message>
    <message>
        <source>Something you told Quorin</source>
        <translation>Something you told Quorin</translation>
    </message>
    <message>
        <source>Memory</source>
        <translation>Memory</translation>
    </message>
    <message>
        <source>Forget this</source>
        <translation>Forget this</translation>
    </message>
    <message>
        <source>Pinned: Redor is always told this. Click to use it only when it fits the question.</source>
        <translation>Pinned: Redor is always told this. Click to use it only when it fits the question.</translation>
    </message>
    <message>
        <source>Pin: always tell Redor this, e.g. a diet, an allergy or how you like answers</source>
        <translation>Pin: always tell Redor this, e.g. a diet, an allergy or how you like answers</translation>
    </message>
    <message>
        <source>Unpin</source>
        <translation>Unpin</translation>
    </message>
    <message>
        <source>Pin</source>
        <translation>Pin</translation>
    </message>
</context>
<context>
    <name>MemoryView</name>
    <message>
        <source>Memory</source>
        <translation>Memory</translation>
    </message>
    <message>
        <source>Use in conversations</source>
        <translation>Use in conversations</translation>
    </message>
    <message>
        <source>Redor does not learn from conversations. Instead Quorin keeps these notes and shows Redor the ones that fit each question. Everything stays on this computer.</source>
        <translation>Redor does not learn from conversations. Instead Quorin keeps these notes and shows Redor the ones that fit each question. Everything stays on this computer.</translation>
    </message>
    <message>
        <source>Something Redor should know, e.g. “I&apos;m vegetarian”</source>
        <translation>Something Redor should know, e.g. “I&apos;m vegetarian”</translation>
    </message>
    <message>
        <source>New memory</source>
        <translation>New memory</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>Tip: in the chat, start a message with “Husk at …” or “Remember: …”.</source>
        <translation>Tip: in the chat, start a message with “Husk at …” or “Remember: …”.</translation>
    </message>
    <message>
        <source>Nothing remembered yet</source>
        <translation>Nothing remembered yet</translation>
    </message>
    <message>
        <source>Back to Chat</source>
        <translation>Back to Chat</translation>
    </message>
    <message>
        <source>Export Feedback…</source>
        <translation>Export Feedback…</translation>
    </message>
    <message>
        <source>Save your ratings and corrections as a file, e.g. to share with Danish Foundation Models</source>
        <translation>Save your ratings and corrections as a file, e.g. to share with Danish Foundation Models</translation>
    </message>
    <message>
        <source>Show the memory file in the file manager</source>
        <translation>Show the memory file in the file manager</translation>
    </message>
    <message>
        <source>Indexing %1…</source>
        <translation>Indexing %1…</translation>
    </message>
    <message numerus="yes">
        <source>%n rating(s) and correction(s)</source>
        <translation>
            <numerusform>%n rating or correction</numerusform>
            <numerusform>%n ratings and corrections</numerusform>
        </translation>
    </message>
    <message>
        <source>Your ratings and corrections, one per line. Nothing is sent anywhere; share the file only if you want to.</source>
        <translation>Your ratings and corrections, one per line. Nothing is sent anywhere; share the file only if you want to.</translation>
    </message>
</context>
<context>
    <name>MicrophoneCapture</name>
    <message>
        <source>The microphone could not be opened.</source>
        <translation>The microphone could not be opened.</translation>
    </message>
    <message>
        <source>The microphone stopped sending sound.</source>
        <translation>The microphone stopped sending sound.</translation>
    </message>
    <message>
        <source>The sound system failed.</source>
        <translation>The sound system failed.</translation>
    </message>
</context>
<context>
    <name>MicrophoneRecorder</name>
    <message>
        <source>No microphone was found.</source>
        <translation>No microphone was found.</translation>
    </message>
</context>
<context>
    <name>NoteEditor</name>
    <message numerus="yes">
        <source>%n words</source>
        <translation>
            <numerusform>%n word</numerusform>
            <numerusform>%n words</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>NotesModel</name>
    <message>
        <source>Could not open “%1”: %2</source>
        <translation>Could not open “%1”: %2</translation>
    </message>
    <message>
        <source>The unsaved changes of “%1” were kept in “%2”.</source>
        <translation>The unsaved changes of “%1” were kept in “%2”.</translation>
    </message>
    <message>
        <source>Could not save “%1”: %2</source>
        <translation>Could not save “%1”: %2</translation>
    </message>
    <message>
        <source>Notes</source>
        <translation>Notes</translation>
    </message>
    <message>
        <source>The name is empty.</source>
        <translation>The name is empty.</translation>
    </message>
    <message>
        <source>That item is not inside the notes folder.</source>
        <translation>That item is not inside the notes folder.</translation>
    </message>
    <message>
        <source>A folder cannot be moved into itself.</source>
        <translation>A folder cannot be moved into itself.</translation>
    </message>
    <message>
        <source>“%1” already exists there.</source>
        <translation>“%1” already exists there.</translation>
    </message>
    <message>
        <source>New Folder</source>
        <translation>New Folder</translation>
    </message>
    <message>
        <source>New Note</source>
        <translation>New Note</translation>
    </message>
    <message>
        <source>(changed elsewhere)</source>
        <translation>(changed elsewhere)</translation>
    </message>
    <message>
        <source>The other version could not be kept.</source>
        <translation>The other version could not be kept.</translation>
    </message>
    <message>
        <source>“%1” was changed elsewhere; that version was kept as “%2”.</source>
        <translation>“%1” was changed elsewhere; that version was kept as “%2”.</translation>
    </message>
    <message>
        <source>Importing “%1”…</source>
        <translation>Importing “%1”…</translation>
    </message>
</context>
<context>
    <name>RootView</name>
    <message>
        <source>Chat with Redor</source>
        <translation>Chat with Redor</translation>
    </message>
    <message>
        <source>Write</source>
        <translation>Write</translation>
    </message>
    <message>
        <source>Memory</source>
        <translation>Memory</translation>
    </message>
    <message>
        <source>Conversations</source>
        <translation>Conversations</translation>
    </message>
    <message>
        <source>Notes</source>
        <translation>Notes</translation>
    </message>
</context>
<context>
    <name>SidebarModel</name>
    <message numerus="yes">
        <source>%n minute(s) ago</source>
        <translation>
            <numerusform>%n minute ago</numerusform>
            <numerusform>%n minutes ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hour(s) ago</source>
        <translation>
            <numerusform>%n hour ago</numerusform>
            <numerusform>%n hours ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n day(s) ago</source>
        <translation>
            <numerusform>%n day ago</numerusform>
            <numerusform>%n days ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n week(s) ago</source>
        <translation>
            <numerusform>%n week ago</numerusform>
            <numerusform>%n weeks ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n month(s) ago</source>
        <translation>
            <numerusform>%n month ago</numerusform>
            <numerusform>%n months ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n year(s) ago</source>
        <translation>
            <numerusform>%n year ago</numerusform>
            <numerusform>%n years ago</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>SpeechDownloadSheet</name>
    <message>
        <source>Dictation in Danish</source>
        <translation>Dictation in Danish</translation>
    </message>
    <message>
        <source>Quorin writes down what you say with hviske-v6, a Danish speech-recognition model from %1. It is downloaded once from Hugging Face (2.5 GB); after that, everything you say stays on this computer.</source>
        <translation>Quorin writes down what you say with hviske-v6, a Danish speech-recognition model from %1. It is downloaded once from Hugging Face (2.5 GB); after that, everything you say stays on this computer.</translation>
    </message>
    <message>
        <source>hviske-v6 is licensed CC BY-NC 4.0: free for non-commercial use.</source>
        <translation>hviske-v6 is licensed CC BY-NC 4.0: free for non-commercial use.</translation>
    </message>
    <message>
        <source>Not Now</source>
        <translation>Not Now</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>Download</translation>
    </message>
</context>
<context>
    <name>SpeechModel</name>
    <message>
        <source>Quorin is already listening or writing out a recording. Try again when it has finished.</source>
        <translation>Quorin is already listening or writing out a recording. Try again when it has finished.</translation>
    </message>
    <message>
        <source>The microphone could not be started: </source>
        <translation>The microphone could not be started: </translation>
    </message>
    <message>
        <source>The recording is kept in “%1”.</source>
        <translation>The recording is kept in “%1”.</translation>
    </message>
</context>
<context>
    <name>SpeechSettings</name>
    <message>
        <source>Dictation</source>
        <translation>Dictation</translation>
    </message>
    <message>
        <source>With punctuation</source>
        <translation>With punctuation</translation>
    </message>
    <message>
        <source>As heard</source>
        <translation>As heard</translation>
    </message>
    <message>
        <source>hviske-v6 by %1 (CC BY-NC 4.0), on this computer.</source>
        <translation>hviske-v6 by %1 (CC BY-NC 4.0), on this computer.</translation>
    </message>
    <message>
        <source>Danish dictation needs hviske-v6 from %1 (2.5 GB).</source>
        <translation>Danish dictation needs hviske-v6 from %1 (2.5 GB).</translation>
    </message>
    <message>
        <source>Download…</source>
        <translation>Download…</translation>
    </message>
    <message>
        <source>Capital letters, commas and full stops, as in writing.</source>
        <translation>Capital letters, commas and full stops, as in writing.</translation>
    </message>
    <message>
        <source>hviske-v6 decides; recordings of meetings often come out without punctuation.</source>
        <translation>hviske-v6 decides; recordings of meetings often come out without punctuation.</translation>
    </message>
</context>
<context>
    <name>SummaryBox</name>
    <message>
        <source>The conversation outgrew what Redor can read at once (4,096 tokens), so Redor summarised its oldest part. The summary is what Redor now knows of it.</source>
        <translation>The conversation outgrew what Redor can read at once (4,096 tokens), so Redor summarised its oldest part. The summary is what Redor now knows of it.</translation>
    </message>
    <message numerus="yes">
        <source>Redor sees the first %n exchanges as a summary</source>
        <translation>
            <numerusform>Redor sees the first exchange as a summary</numerusform>
            <numerusform>Redor sees the first %n exchanges as a summary</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TurnBubble</name>
    <message>
        <source>You</source>
        <translation>You</translation>
    </message>
    <message>
        <source>Check the underlined: Redor was unsure of these, and may have made them up.</source>
        <translation>Check the underlined: Redor was unsure of these, and may have made them up.</translation>
    </message>
    <message>
        <source>Names, numbers and dates that Redor gave less than a 60 percent chance. A small model can invent such details while sounding sure.</source>
        <translation>Names, numbers and dates that Redor gave less than a 60 percent chance. A small model can invent such details while sounding sure.</translation>
    </message>
    <message>
        <source>Good answer</source>
        <translation>Good answer</translation>
    </message>
    <message>
        <source>Bad answer</source>
        <translation>Bad answer</translation>
    </message>
    <message>
        <source>Write the right answer. Quorin can remember it from now on.</source>
        <translation>Write the right answer. Quorin can remember it from now on.</translation>
    </message>
    <message>
        <source>Corrected</source>
        <translation>Corrected</translation>
    </message>
    <message>
        <source>Correct…</source>
        <translation>Correct…</translation>
    </message>
</context>
<context>
    <name>UsedMemories</name>
    <message numerus="yes">
        <source>Used %n memories</source>
        <translation>
            <numerusform>Used %n memory</numerusform>
            <numerusform>Used %n memories</numerusform>
        </translation>
    </message>
    <message>
        <source>Quorin put these in front of the question</source>
        <translation>Quorin put these in front of the question</translation>
    </message>
    <message>
        <source>Redor was reminded of:</source>
        <translation>Redor was reminded of:</translation>
    </message>
</context>
<context>
    <name>UsedNotes</name>
    <message>
        <source>Nothing in your notes matched</source>
        <translation>Nothing in your notes matched</translation>
    </message>
    <message numerus="yes">
        <source>From %n notes</source>
        <translation>
            <numerusform>From %n note</numerusform>
            <numerusform>From %n notes</numerusform>
        </translation>
    </message>
    <message>
        <source>The passages from your notes that Redor answered from</source>
        <translation>The passages from your notes that Redor answered from</translation>
    </message>
    <message>
        <source>Redor answered from:</source>
        <translation>Redor answered from:</translation>
    </message>
</context>
<context>
    <name>WriteView</name>
    <message>
        <source>Write</source>
        <translation>Write</translation>
    </message>
    <message>
        <source>Text</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>Paste or write a text here, then choose what Redor should do with it.</source>
        <translation>Paste or write a text here, then choose what Redor should do with it.</translation>
    </message>
    <message>
        <source>Open…</source>
        <translation>Open…</translation>
    </message>
    <message>
        <source>Read the text of a PDF, Word or other document, or write out a recording</source>
        <translation>Read the text of a PDF, Word or other document, or write out a recording</translation>
    </message>
    <message>
        <source>Proofread</source>
        <translation>Proofread</translation>
    </message>
    <message>
        <source>Correct spelling, grammar and punctuation. In the menu: add full stops and commas to dictated text, without changing a word.</source>
        <translation>Correct spelling, grammar and punctuation. In the menu: add full stops and commas to dictated text, without changing a word.</translation>
    </message>
    <message>
        <source>Add Punctuation</source>
        <translation>Add Punctuation</translation>
    </message>
    <message>
        <source>Rewrite</source>
        <translation>Rewrite</translation>
    </message>
    <message>
        <source>Shorter</source>
        <translation>Shorter</translation>
    </message>
    <message>
        <source>Clearer</source>
        <translation>Clearer</translation>
    </message>
    <message>
        <source>More formal</source>
        <translation>More formal</translation>
    </message>
    <message>
        <source>More informal</source>
        <translation>More informal</translation>
    </message>
    <message>
        <source>Easy Danish</source>
        <translation>Easy Danish</translation>
    </message>
    <message>
        <source>Summarize</source>
        <translation>Summarize</translation>
    </message>
    <message>
        <source>Translate</source>
        <translation>Translate</translation>
    </message>
    <message>
        <source>To English</source>
        <translation>To English</translation>
    </message>
    <message>
        <source>To Danish</source>
        <translation>To Danish</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>Redor can proofread Danish, rewrite a text in another tone or in easy Danish, summarize it, or translate it.</source>
        <translation>Redor can proofread Danish, rewrite a text in another tone or in easy Danish, summarize it, or translate it.</translation>
    </message>
    <message>
        <source>Everything happens on this computer. Nothing you write leaves it.</source>
        <translation>Everything happens on this computer. Nothing you write leaves it.</translation>
    </message>
    <message>
        <source>Redor is loading…</source>
        <translation>Redor is loading…</translation>
    </message>
    <message>
        <source>Untick a correction to keep your own version.</source>
        <translation>Untick a correction to keep your own version.</translation>
    </message>
    <message>
        <source>Corrected text</source>
        <translation>Corrected text</translation>
    </message>
    <message>
        <source>Corrections</source>
        <translation>Corrections</translation>
    </message>
    <message>
        <source>Check the result: Redor can make mistakes.</source>
        <translation>Check the result: Redor can make mistakes.</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>Use as Text</source>
        <translation>Use as Text</translation>
    </message>
    <message>
        <source>Replace your text with the result and keep working on it</source>
        <translation>Replace your text with the result and keep working on it</translation>
    </message>
    <message>
        <source>No corrections — the text looks right.</source>
        <translation>No corrections — the text looks right.</translation>
    </message>
    <message numerus="yes">
        <source>%n correction(s)</source>
        <translation>
            <numerusform>%n correction</numerusform>
            <numerusform>%n corrections</numerusform>
        </translation>
    </message>
    <message>
        <source>removed</source>
        <translation>removed</translation>
    </message>
    <message>
        <source>add “%1”</source>
        <translation>add “%1”</translation>
    </message>
    <message>
        <source>remove “%1”</source>
        <translation>remove “%1”</translation>
    </message>
    <message>
        <source>“%1” to “%2”</source>
        <translation>“%1” to “%2”</translation>
    </message>
    <message>
        <source>Writing out %1…</source>
        <translation>Writing out %1…</translation>
    </message>
</context>
<context>
    <name>UpdateBanner</name>
    <message>
        <source>Update</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>Downloading Quorin %1…</source>
        <translation>Downloading Quorin %1…</translation>
    </message>
    <message>
        <source>Quorin %1 is installed and is used the next time Quorin starts.</source>
        <translation>Quorin %1 is installed and is used the next time Quorin starts.</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>Later</translation>
    </message>
    <message>
        <source>Restart Now</source>
        <translation>Restart Now</translation>
    </message>
    <message>
        <source>Quorin %1 is ready, but cannot install itself here.</source>
        <translation>Quorin %1 is ready, but cannot install itself here.</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>May Quorin look for a new version now? If there is one, Quorin installs it itself.</source>
        <translation>May Quorin look for a new version now? If there is one, Quorin installs it itself.</translation>
    </message>
    <message>
        <source>Don't Ask Again</source>
        <translation>Don't Ask Again</translation>
    </message>
    <message>
        <source>Not Now</source>
        <translation>Not Now</translation>
    </message>
    <message>
        <source>Yes, Look Now</source>
        <translation>Yes, Look Now</translation>
    </message>
    <message>
        <source>Looking for a new version…</source>
        <translation>Looking for a new version…</translation>
    </message>
    <message>
        <source>You have the newest version (%1).</source>
        <translation>You have the newest version (%1).</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Quorin could not update itself. Try again later.</source>
        <translation>Quorin could not update itself. Try again later.</translation>
    </message>
</context>
<context>
    <name>UpdateSettings</name>
    <message>
        <source>Keep Quorin up to date: ask every second week, and install new versions automatically</source>
        <translation>Keep Quorin up to date: ask every second week, and install new versions automatically</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>Look for a New Version Now</source>
        <translation>Look for a New Version Now</translation>
    </message>
    <message>
        <source>Licence Agreement</source>
        <translation>Licence Agreement</translation>
    </message>
    <message>
        <source>This copy of Quorin was built without an update address, so it cannot look for new versions or update itself.</source>
        <translation>This copy of Quorin was built without an update address, so it cannot look for new versions or update itself.</translation>
    </message>
</context>
</TS>
