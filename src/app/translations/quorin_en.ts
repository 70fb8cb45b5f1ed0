<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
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
    <name>ChatPhaseView</name>
    <message>
        <source>Looking for the language model…</source>
        <translation>Looking for the language model…</translation>
    </message>
    <message>
        <source>The language model is not on this computer yet</source>
        <translation>The language model is not on this computer yet</translation>
    </message>
    <message>
        <source>Quorin downloads it once; after that everything runs here.</source>
        <translation>Quorin downloads it once; after that everything runs here.</translation>
    </message>
    <message>
        <source>Downloading the language model…</source>
        <translation>Downloading the language model…</translation>
    </message>
    <message>
        <source>Loading %1…</source>
        <translation>Loading %1…</translation>
    </message>
    <message>
        <source>The language model could not be loaded</source>
        <translation>The language model could not be loaded</translation>
    </message>
    <message>
        <source>%1 is ready</source>
        <translation>%1 is ready</translation>
    </message>
    <message>
        <source>Runs on the graphics processor, %1 weights</source>
        <translation>Runs on the graphics processor, %1 weights</translation>
    </message>
    <message>
        <source>Runs on the processor, %1 weights</source>
        <translation>Runs on the processor, %1 weights</translation>
    </message>
    <message>
        <source>Download…</source>
        <translation>Download…</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Try Again</translation>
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
        <source>Danish Dictation</source>
        <translation>Danish Dictation</translation>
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
</TS>
