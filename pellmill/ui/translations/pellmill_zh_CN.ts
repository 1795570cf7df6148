<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>pellmill::ui::MainWindow</name>
    <message>
        <source>Velt Audio convert</source>
        <translation>Velt 音频转换</translation>
    </message>
    <message>
        <source>ADDfile(s)</source>
        <translation>添加文件</translation>
    </message>
    <message>
        <source>AutoSearch</source>
        <translation>自动搜索</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>帮助</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>语言</translation>
    </message>
    <message>
        <source>&amp;Location files...&#9;&#9;Ctrl+L</source>
        <translation>本地文件(&amp;L)...&#9;&#9;Ctrl+L</translation>
    </message>
    <message>
        <source>&amp;Internet url...&#9;&#9;Ctrl+I</source>
        <translation>网络地址(&amp;I)...&#9;&#9;Ctrl+I</translation>
    </message>
    <message>
        <source>Search &amp;Song…&#9;&#9;Ctrl+S</source>
        <translation>搜索歌曲(&amp;S)…&#9;&#9;Ctrl+S</translation>
    </message>
    <message>
        <source>Search &amp;All&#9;&#9;Ctrl+A</source>
        <translation>全部搜索(&amp;A)&#9;&#9;Ctrl+A</translation>
    </message>
    <message>
        <source>&amp;Help&#9;&#9;Ctrl+H</source>
        <translation>帮助(&amp;H)&#9;&#9;Ctrl+H</translation>
    </message>
    <message>
        <source>&amp;Chinese&#9;&#9;Ctrl+C</source>
        <translation>中文(&amp;C)&#9;&#9;Ctrl+C</translation>
    </message>
    <message>
        <source>&amp;English&#9;&#9;Ctrl+E</source>
        <translation>英文(&amp;E)&#9;&#9;Ctrl+E</translation>
    </message>
    <message>
        <source>RIGHTMENU</source>
        <translation>右键菜单</translation>
    </message>
    <message>
        <source>&amp;Play it</source>
        <translation>播放(&amp;P)</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>编辑(&amp;E)</translation>
    </message>
    <message>
        <source>&amp;Delete</source>
        <translation>删除(&amp;D)</translation>
    </message>
    <message>
        <source>&amp;Clear List</source>
        <translation>清空列表(&amp;C)</translation>
    </message>
    <message>
        <source>&amp;Save List</source>
        <translation>保存列表(&amp;S)</translation>
    </message>
    <message>
        <source>Kib</source>
        <translation>Kib</translation>
    </message>
    <message>
        <source>Empty Song List?</source>
        <translation>清空歌曲列表？</translation>
    </message>
    <message>
        <source>&amp;Yes</source>
        <translation>是(&amp;Y)</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>否(&amp;N)</translation>
    </message>
    <message>
        <source>The help page %1 cannot be opened.</source>
        <translation>无法打开帮助页面 %1。</translation>
    </message>
    <message>
        <source>The help page %1 is missing.</source>
        <translation>帮助页面 %1 不存在。</translation>
    </message>
    <message>
        <source>The help page %1 cannot be opened: no program to show it was found.</source>
        <translation>无法打开帮助页面 %1：找不到可以显示它的程序。</translation>
    </message>
    <message>
        <source>Songs cannot be removed while a batch is converting.</source>
        <translation>正在转换时不能删除歌曲。</translation>
    </message>
    <message>
        <source>The language cannot be kept for the next start: %1 cannot be written.</source>
        <translation>无法为下次启动保存语言：无法写入 %1。</translation>
    </message>
    <message>
        <source>No sound mixer was found: the volume cannot be set.</source>
        <translation>未找到声音混音器：无法设置音量。</translation>
    </message>
    <message>
        <source>Convert</source>
        <translation>转换</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>Songs are still converting. Stop the conversion and quit?</source>
        <translation>歌曲仍在转换中。要停止转换并退出吗?</translation>
    </message>
    <message>
        <source>&amp;Stop and quit</source>
        <translation>停止并退出(&amp;S)</translation>
    </message>
    <message>
        <source>&amp;Go on converting</source>
        <translation>继续转换(&amp;G)</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>播放</translation>
    </message>
    <message>
        <source>Playback is disabled: the audio output cannot be loaded.
%1</source>
        <translation>播放已停用：无法加载音频输出。
%1</translation>
    </message>
    <message>
        <source>Song %1: %2</source>
        <translation>歌曲 %1：%2</translation>
    </message>
    <message>
        <source>The audio output cannot be opened, so nothing can be played.
%1</source>
        <translation>无法打开音频输出，因此不能播放。
%1</translation>
    </message>
    <message>
        <source>These songs cannot be played:
%1</source>
        <translation>以下歌曲无法播放：
%1</translation>
    </message>
    <message>
        <source>Title Explaination</source>
        <translation>标题说明</translation>
    </message>
    <message>
        <source>Compress Executable File Failed!</source>
        <translation>压缩可执行文件失败！</translation>
    </message>
    <message>
        <source>Save the album</source>
        <translation>保存专辑</translation>
    </message>
    <message>
        <source>Self-playing albums (*.run)</source>
        <translation>自播放专辑 (*.run)</translation>
    </message>
    <message>
        <source>%1 exists already; an album never replaces a file. Choose another name.</source>
        <translation>%1 已存在；专辑不会替换已有文件。请另选一个名称。</translation>
    </message>
    <message>
        <source>The album cannot be started: %1</source>
        <translation>无法启动专辑：%1</translation>
    </message>
    <message>
        <source>No album was built: %1</source>
        <translation>未生成专辑：%1</translation>
    </message>
    <message>
        <source>The album %1 was built with %2 song(s).</source>
        <translation>专辑 %1 已生成，共 %2 首歌曲。</translation>
    </message>
    <message>
        <source>Album</source>
        <translation>专辑</translation>
    </message>
</context>
<context>
    <name>pellmill::ui::SongTableModel</name>
    <message>
        <source>ID</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>File Name</source>
        <translation>文件名</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>大小</translation>
    </message>
    <message>
        <source>Type</source>
        <translation>类型</translation>
    </message>
    <message>
        <source>Length</source>
        <translation>长度</translation>
    </message>
    <message>
        <source>Convert Status</source>
        <translation>转换状态</translation>
    </message>
    <message>
        <source>Bitrate</source>
        <translation>位率</translation>
    </message>
    <message>
        <source>Title</source>
        <translation>标题</translation>
    </message>
    <message>
        <source>Artist</source>
        <translation>艺术家</translation>
    </message>
    <message>
        <source>Album</source>
        <translation>相册</translation>
    </message>
    <message>
        <source>Genre</source>
        <translation>风格</translation>
    </message>
    <message>
        <source>Acquisition Time</source>
        <translation>收集时间</translation>
    </message>
    <message>
        <source>Convert Failed!</source>
        <translation>转换失败!</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>已取消</translation>
    </message>
    <message>
        <source>Skipped</source>
        <translation>已跳过</translation>
    </message>
    <message>
        <source>%1 File</source>
        <translation>%1 文件</translation>
    </message>
</context>
<context>
    <name>pellmill::ui::UrlTableModel</name>
    <message>
        <source>ID</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>Url</source>
        <translation>Url</translation>
    </message>
    <message>
        <source>Website Name</source>
        <translation>站点名称</translation>
    </message>
    <message>
        <source>Title</source>
        <translation>标题</translation>
    </message>
    <message>
        <source>Artist</source>
        <translation>艺术家</translation>
    </message>
    <message>
        <source>Album</source>
        <translation>相册</translation>
    </message>
    <message>
        <source>Genre</source>
        <translation>风格</translation>
    </message>
</context>
<context>
    <name>pellmill::ui::AddUrlDialog</name>
    <message>
        <source>Add URL</source>
        <translation>添加网址</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Title Explaination</source>
        <translation>说明</translation>
    </message>
    <message>
        <source>Error URL name</source>
        <translation>网址名称错误</translation>
    </message>
</context>
<context>
    <name>pellmill::ui::ConfirmDialog</name>
    <message>
        <source>Confirm information</source>
        <translation>确认信息</translation>
    </message>
    <message>
        <source>Mode:</source>
        <translation>模式：</translation>
    </message>
    <message>
        <source>Hyper-Threading CPU Support</source>
        <translation>超线程 CPU 支持</translation>
    </message>
    <message>
        <source>Single-Threading</source>
        <translation>单线程</translation>
    </message>
    <message>
        <source>Song(s) ready to convert:</source>
        <translation>待转换歌曲：</translation>
    </message>
    <message>
        <source>Original size:</source>
        <translation>原始大小：</translation>
    </message>
    <message>
        <source>Output path:</source>
        <translation>输出路径：</translation>
    </message>
    <message>
        <source>Convert to type:</source>
        <translation>转换类型：</translation>
    </message>
    <message>
        <source>Output Quality:</source>
        <translation>输出质量：</translation>
    </message>
    <message>
        <source>Final size:</source>
        <translation>最终大小：</translation>
    </message>
    <message>
        <source>Time Evaluation:</source>
        <translation>时间估计：</translation>
    </message>
    <message>
        <source>No output folder can be used</source>
        <translation>没有可用的输出文件夹</translation>
    </message>
    <message>
        <source>(%1 song(s) of unknown length not counted)</source>
        <translation>（%1 首长度未知的歌曲未计入）</translation>
    </message>
    <message>
        <source>None</source>
        <translation>无</translation>
    </message>
    <message>
        <source>%1 already there: kept, the new outputs are named &quot;name (2)&quot;</source>
        <translation>已有 %1 个：保留原文件，新输出命名为“name (2)”</translation>
    </message>
    <message>
        <source>%1 already there: kept, their songs are skipped</source>
        <translation>已有 %1 个：保留原文件，跳过对应歌曲</translation>
    </message>
    <message>
        <source>%1 already there: replaced by the new outputs</source>
        <translation>已有 %1 个：由新输出替换</translation>
    </message>
    <message>
        <source>Existing outputs:</source>
        <translation>已存在的输出：</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>pellmill::ui::MainWindow</name>
    <message>
        <source>SGL files(*.sgl)</source>
        <translation>SGL 文件(*.sgl)</translation>
    </message>
    <message>
        <source>All files(*.*)</source>
        <translation>所有文件(*.*)</translation>
    </message>
    <message>
        <source>Song list</source>
        <translation>歌曲列表</translation>
    </message>
    <message>
        <source>The song list cannot be replaced while its songs are being converted.</source>
        <translation>正在转换列表中的歌曲，不能替换歌曲列表。</translation>
    </message>
    <message>
        <source>Open List</source>
        <translation>打开列表</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>未命名</translation>
    </message>
    <message>
        <source>%1 cannot be opened as a song list: %2.
The song list is unchanged.</source>
        <translation>无法将 %1 作为歌曲列表打开：%2。
歌曲列表未改变。</translation>
    </message>
    <message>
        <source>%1 of the %2 songs of the list could not be added:
%3</source>
        <translation>列表的 %2 首歌曲中有 %1 首无法添加：
%3</translation>
    </message>
    <message>
        <source>Save List</source>
        <translation>保存列表</translation>
    </message>
    <message>
        <source>The song list cannot be saved to %1: %2.</source>
        <translation>无法将歌曲列表保存到 %1：%2。</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>搜索</translation>
    </message>
    <message>
        <source>No favourite folder is set to search in (Preferences).</source>
        <translation>未设置要搜索的收藏文件夹（参见首选项）。</translation>
    </message>
    <message>
        <source>TuneShift</source>
        <translation>TuneShift</translation>
    </message>
    <message>
        <source>Find %1 files</source>
        <translation>找到 %1 个文件</translation>
    </message>
    <message>
        <source>Already in the list</source>
        <translation>已在列表中</translation>
    </message>
    <message>
        <source>Not found</source>
        <translation>找不到</translation>
    </message>
    <message>
        <source>No decoder for the file type</source>
        <translation>没有可读取此文件类型的解码器</translation>
    </message>
    <message>
        <source>Damaged or empty (the decoder cannot read it)</source>
        <translation>已损坏或为空（解码器无法读取）</translation>
    </message>
    <message>
        <source>Path longer than 259 bytes</source>
        <translation>路径超过 259 字节</translation>
    </message>
    <message>
        <source>Folders without music files</source>
        <translation>不含音乐文件的文件夹</translation>
    </message>
    <message>
        <source>Folders that could not be read</source>
        <translation>无法读取的文件夹</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1：%2</translation>
    </message>
    <message>
        <source>Add Songs</source>
        <translation>添加歌曲</translation>
    </message>
    <message>
        <source>%1 added, %2 not added:</source>
        <translation>已添加 %1 项，%2 项未添加：</translation>
    </message>
    <message>
        <source>Add This &amp;Folder</source>
        <translation>添加此文件夹(&amp;F)</translation>
    </message>
    <message>
        <source>Adds the music in the folder shown and in its subfolders</source>
        <translation>添加当前显示的文件夹及其子文件夹中的音乐</translation>
    </message>
    <message>
        <source>Undo puts back the song list that the search replaced.</source>
        <translation>“撤销”可恢复被搜索替换的歌曲列表。</translation>
    </message>
    <message>
        <source>&amp;Undo</source>
        <translation>撤销(&amp;U)</translation>
    </message>
    <message>
        <source>The song list was changed after the search: the earlier list is not put back.</source>
        <translation>搜索之后歌曲列表已被更改：不再恢复先前的列表。</translation>
    </message>
</context>
<context>
    <name>pellmill::ui::SongPropertyDialog</name>
    <message>
        <source>Song Property</source>
        <translation>歌曲属性</translation>
    </message>
    <message>
        <source>&amp;Title:</source>
        <translation>标题(&amp;T):</translation>
    </message>
    <message>
        <source>&amp;Artist:</source>
        <translation>艺术家(&amp;A):</translation>
    </message>
    <message>
        <source>Al&amp;bum:</source>
        <translation>专辑(&amp;B):</translation>
    </message>
    <message>
        <source>&amp;Genre:</source>
        <translation>风格(&amp;G):</translation>
    </message>
    <message>
        <source>&amp;Year:</source>
        <translation>年份(&amp;Y):</translation>
    </message>
    <message>
        <source>Trac&amp;k:</source>
        <translation>音轨号(&amp;K):</translation>
    </message>
    <message>
        <source>&amp;Comment:</source>
        <translation>注释(&amp;C):</translation>
    </message>
    <message>
        <source>Copy&amp;Right:</source>
        <translation>版权(&amp;R):</translation>
    </message>
    <message>
        <source>&amp;URL:</source>
        <translation>网址(&amp;U):</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>pellmill::ui::SearchSongDialog</name>
    <message>
        <source>Search Song</source>
        <translation>搜索歌曲</translation>
    </message>
    <message>
        <source>Music Files</source>
        <translation>音乐文件</translation>
    </message>
    <message>
        <source>Search Song:</source>
        <translation>搜索歌曲:</translation>
    </message>
    <message>
        <source>File Type:</source>
        <translation>文件类型:</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>pellmill::ui::MainWindow</name>
    <message>
        <source>Con&amp;vert to</source>
        <translation>转换为(&amp;V)</translation>
    </message>
    <message>
        <source>WAV</source>
        <translation>WAV 波形</translation>
    </message>
    <message>
        <source>MP3</source>
        <translation>MP3</translation>
    </message>
    <message>
        <source>RealAudio</source>
        <translation>RealAudio</translation>
    </message>
    <message>
        <source>WMA</source>
        <translation>WMA</translation>
    </message>
    <message>
        <source>DAC</source>
        <translation>DAC</translation>
    </message>
    <message>
        <source>FLAC (lossless)</source>
        <translation>FLAC（无损）</translation>
    </message>
    <message>
        <source>Ogg Vorbis</source>
        <translation>Ogg Vorbis</translation>
    </message>
    <message>
        <source>Opus</source>
        <translation>Opus</translation>
    </message>
    <message>
        <source>AAC (M4A)</source>
        <translation>AAC（M4A）</translation>
    </message>
</context>
<context>
    <name>pellmill::ui::Preferences</name>
    <message>
        <source>More outputs</source>
        <translation>更多输出格式</translation>
    </message>
    <message>
        <source>FLAC (lossless)</source>
        <translation>FLAC（无损）</translation>
    </message>
    <message>
        <source>Ogg Vorbis</source>
        <translation>Ogg Vorbis 格式</translation>
    </message>
    <message>
        <source>Opus</source>
        <translation>Opus 格式</translation>
    </message>
    <message>
        <source>AAC (M4A)</source>
        <translation>AAC（M4A）</translation>
    </message>
    <message>
        <source>OutPut .flac File Folder</source>
        <translation>输出 .flac 文件夹</translation>
    </message>
    <message>
        <source>OutPut .ogg File Folder</source>
        <translation>输出 .ogg 文件夹</translation>
    </message>
    <message>
        <source>OutPut .opus File Folder</source>
        <translation>输出 .opus 文件夹</translation>
    </message>
    <message>
        <source>OutPut .m4a File Folder</source>
        <translation>输出 .m4a 文件夹</translation>
    </message>
    <message>
        <source>Optinons</source>
        <translation>选项</translation>
    </message>
    <message>
        <source>General</source>
        <translation>常规</translation>
    </message>
    <message>
        <source>Wave</source>
        <translation>Wave</translation>
    </message>
    <message>
        <source>Mp3</source>
        <translation>Mp3</translation>
    </message>
    <message>
        <source>Ra</source>
        <translation>Ra</translation>
    </message>
    <message>
        <source>Wma</source>
        <translation>Wma</translation>
    </message>
    <message>
        <source>Dac</source>
        <translation>Dac</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>帮助</translation>
    </message>
    <message>
        <source>&amp;Output .exe file(s)</source>
        <translation>输出 .exe 文件(&amp;O)</translation>
    </message>
    <message>
        <source>&amp;Options...</source>
        <translation>选项(&amp;O)...</translation>
    </message>
    <message>
        <source>&amp;Integrate into shell menu</source>
        <translation>集成到右键菜单(&amp;I)</translation>
    </message>
    <message>
        <source>&amp;Play Song(exe) after saving</source>
        <translation>保存后播放歌曲(exe)(&amp;P)</translation>
    </message>
    <message>
        <source>&amp;P4 Optimized</source>
        <translation>P4 优化(&amp;P)</translation>
    </message>
    <message>
        <source>&amp;Hyper-Threading CPU Support</source>
        <translation>超线程 CPU 支持(&amp;H)</translation>
    </message>
    <message>
        <source>Search Hard &amp;Disk</source>
        <translation>搜索硬盘(&amp;D)</translation>
    </message>
    <message>
        <source>Search &amp;Favourite Folder</source>
        <translation>搜索收藏文件夹(&amp;F)</translation>
    </message>
    <message>
        <source>Favourite Folder:</source>
        <translation>收藏文件夹:</translation>
    </message>
    <message>
        <source>Select Favourite Folder</source>
        <translation>选择收藏文件夹</translation>
    </message>
    <message>
        <source>Output Quality:</source>
        <translation>输出质量:</translation>
    </message>
    <message>
        <source>Output Folder:</source>
        <translation>输出文件夹:</translation>
    </message>
    <message>
        <source>OutPut .wav File Folder</source>
        <translation>输出 .wav 文件的文件夹</translation>
    </message>
    <message>
        <source>OutPut .mp3 File Folder</source>
        <translation>输出 .mp3 文件的文件夹</translation>
    </message>
    <message>
        <source>OutPut .ra File Folder</source>
        <translation>输出 .ra 文件的文件夹</translation>
    </message>
    <message>
        <source>OutPut .wma File Folder</source>
        <translation>输出 .wma 文件的文件夹</translation>
    </message>
    <message>
        <source>OutPut .dac File Folder</source>
        <translation>输出 .dac 文件的文件夹</translation>
    </message>
    <message>
        <source>OutPut .exe File Folder</source>
        <translation>输出 .exe 文件的文件夹</translation>
    </message>
    <message>
        <source>Target Audiences</source>
        <translation>目标听众</translation>
    </message>
    <message>
        <source>28 Kbps Modem</source>
        <translation>28 Kbps 调制解调器</translation>
    </message>
    <message>
        <source>56 Kbps Modem</source>
        <translation>56 Kbps 调制解调器</translation>
    </message>
    <message>
        <source>Single ISDN</source>
        <translation>单 ISDN</translation>
    </message>
    <message>
        <source>Dual ISDN</source>
        <translation>双 ISDN</translation>
    </message>
    <message>
        <source>xDSL/Cable modem</source>
        <translation>xDSL/线缆调制解调器</translation>
    </message>
    <message>
        <source>Corporate LAN</source>
        <translation>企业局域网</translation>
    </message>
    <message>
        <source>Audio Content</source>
        <translation>音频内容</translation>
    </message>
    <message>
        <source>Voice</source>
        <translation>语音</translation>
    </message>
    <message>
        <source>with background music</source>
        <translation>带背景音乐</translation>
    </message>
    <message>
        <source>Music</source>
        <translation>音乐</translation>
    </message>
    <message>
        <source>Stereo music</source>
        <translation>立体声音乐</translation>
    </message>
    <message>
        <source>Profile:</source>
        <translation>配置:</translation>
    </message>
    <message>
        <source>Default (128 kbit/s stereo, 64 kbit/s mono)</source>
        <translation>默认（立体声 128 kbit/s，单声道 64 kbit/s）</translation>
    </message>
    <message>
        <source>RealAudio files are always written as 8000Hz, 16bit, Mono at 14.4K (8 kbit/s); no entry of the list above can be made, whichever is chosen.</source>
        <translation>RealAudio 文件总是以 8000Hz、16 位、单声道、14.4K（8 kbit/s）写入；无论选择哪一项，都无法生成上面列表中的格式。</translation>
    </message>
    <message>
        <source>Title Explaination</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>This value cannot be stored:</source>
        <translation>此值无法保存:</translation>
    </message>
    <message>
        <source>The settings were not saved:</source>
        <translation>设置未保存:</translation>
    </message>
    <message>
        <source>The shell menu could not be changed:</source>
        <translation>无法更改右键菜单:</translation>
    </message>
    <message>
        <source>OutPut exe File Name</source>
        <translation>输出 exe 文件名</translation>
    </message>
    <message>
        <source>&amp;Ask for File Name</source>
        <translation>询问文件名(&amp;A)</translation>
    </message>
    <message>
        <source>&amp;Fix File Name</source>
        <translation>固定文件名(&amp;F)</translation>
    </message>
    <message>
        <source>&amp;AutoMatic File Name</source>
        <translation>自动文件名(&amp;A)</translation>
    </message>
    <message>
        <source>Name:</source>
        <translation>名称:</translation>
    </message>
    <message>
        <source>prefix</source>
        <translation>前缀</translation>
    </message>
    <message>
        <source>Please specify a file name</source>
        <translation>请指定文件名</translation>
    </message>
    <message>
        <source>Please specify an auto name prefix</source>
        <translation>请指定自动命名前缀</translation>
    </message>
    <message>
        <source>The name must not hold "/", "\" or "..".</source>
        <translation>名称不能包含 "/"、"\" 或 ".."。</translation>
    </message>
    <message>
        <source>Batches</source>
        <translation>批量转换</translation>
    </message>
    <message>
        <source>Output names</source>
        <translation>输出文件名</translation>
    </message>
    <message>
        <source>Name pattern:</source>
        <translation>命名模式：</translation>
    </message>
    <message>
        <source>Fields: {title} {artist} {album} {genre} {year} {track} {name}; {track:02} pads with zeros; a / makes folders. Empty: the song&apos;s file name.</source>
        <translation>字段：{title} {artist} {album} {genre} {year} {track} {name}；{track:02} 用零补足位数；/ 生成文件夹。留空：使用歌曲的文件名。</translation>
    </message>
    <message>
        <source>Keep the folder tree below:</source>
        <translation>保留此文件夹下的目录结构：</translation>
    </message>
    <message>
        <source>Root of the folder tree to keep</source>
        <translation>要保留的目录结构的根文件夹</translation>
    </message>
    <message>
        <source>Converting</source>
        <translation>转换</translation>
    </message>
    <message>
        <source>Skip songs whose output is complete (an interrupted batch goes on where it stopped)</source>
        <translation>跳过输出已完整的歌曲（中断的批量转换从停止处继续）</translation>
    </message>
    <message>
        <source>Sample rate change:</source>
        <translation>采样率转换：</translation>
    </message>
    <message>
        <source>Nearest sample (fastest)</source>
        <translation>最近采样点（最快）</translation>
    </message>
    <message>
        <source>High quality (band-limited)</source>
        <translation>高质量（限带）</translation>
    </message>
    <message>
        <source>The name pattern cannot be used:</source>
        <translation>此命名模式无法使用：</translation>
    </message>
    <message>
        <source>Loudness</source>
        <translation>响度</translation>
    </message>
    <message>
        <source>Write ReplayGain track and album tags (MP3, FLAC, Ogg, Opus, M4A)</source>
        <translation>写入 ReplayGain 曲目与专辑标签（MP3、FLAC、Ogg、Opus、M4A）</translation>
    </message>
    <message>
        <source>Normalise WAV, DAC, RA and WMA to -18 LUFS:</source>
        <translation>将 WAV、DAC、RA 和 WMA 响度标准化到 -18 LUFS：</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>By each song's loudness</source>
        <translation>按每首歌曲的响度</translation>
    </message>
    <message>
        <source>By its album's loudness</source>
        <translation>按所属专辑的响度</translation>
    </message>
    <message>
        <source>When a file is already at an output's name:</source>
        <translation>输出文件名已被现有文件占用时：</translation>
    </message>
    <message>
        <source>Keep it and name the new output &quot;name (2)&quot;</source>
        <translation>保留它，新输出命名为“name (2)”</translation>
    </message>
    <message>
        <source>Keep it and skip the song</source>
        <translation>保留它，跳过该歌曲</translation>
    </message>
    <message>
        <source>Replace it</source>
        <translation>替换它</translation>
    </message>
</context>
<context>
    <name>pellmill::ui::FileFilters</name>
    <message>
        <source>All Support File</source>
        <translation>所有支持的文件</translation>
    </message>
    <message>
        <source>All File</source>
        <translation>所有文件</translation>
    </message>
    <message>
        <source>Wave Files</source>
        <translation>WAV 文件</translation>
    </message>
    <message>
        <source>DAC Files</source>
        <translation>DAC 文件</translation>
    </message>
    <message>
        <source>MPEG Audio</source>
        <translation>MPEG 音频</translation>
    </message>
    <message>
        <source>Windows Media Files</source>
        <translation>Windows Media 文件</translation>
    </message>
    <message>
        <source>AC3 File</source>
        <translation>AC3 文件</translation>
    </message>
    <message>
        <source>DVD File</source>
        <translation>DVD 文件</translation>
    </message>
    <message>
        <source>MPEG Program Stream</source>
        <translation>MPEG 节目流</translation>
    </message>
    <message>
        <source>Lossless Audio</source>
        <translation>无损音频</translation>
    </message>
    <message>
        <source>Ogg and Opus</source>
        <translation>Ogg 与 Opus</translation>
    </message>
    <message>
        <source>MPEG-4 Audio</source>
        <translation>MPEG-4 音频</translation>
    </message>
    <message>
        <source>AIFF, AU and CAF</source>
        <translation>AIFF、AU 与 CAF</translation>
    </message>
    <message>
        <source>Matroska and WebM</source>
        <translation>Matroska 与 WebM</translation>
    </message>
    <message>
        <source>AVI and RealMedia</source>
        <translation>AVI 与 RealMedia</translation>
    </message>
    <message>
        <source>RealAudio</source>
        <translation>RealAudio</translation>
    </message>
</context>
<context>
    <name>pellmill::ui::FormatText</name>
    <message>
        <source>Source rate and channels</source>
        <translation>源采样率与声道</translation>
    </message>
    <message>
        <source>per channel</source>
        <translation>每声道</translation>
    </message>
    <message>
        <source>CD Qlty</source>
        <translation>CD 音质</translation>
    </message>
    <message>
        <source>Quality</source>
        <translation>质量</translation>
    </message>
    <message>
        <source>Stereo</source>
        <translation>立体声</translation>
    </message>
    <message>
        <source>Mono</source>
        <translation>单声道</translation>
    </message>
    <message>
        <source>h:m:s</source>
        <translation>时:分:秒</translation>
    </message>
</context>
<context>
    <name>core</name>
    <message>
        <source>the conversion failed</source>
        <translation>转换失败</translation>
    </message>
    <message>
        <source>the batch was cancelled</source>
        <translation>批处理已取消</translation>
    </message>
    <message>
        <source>the conversion workers could not be started</source>
        <translation>无法启动转换进程</translation>
    </message>
    <message>
        <source>the conversion was cancelled</source>
        <translation>转换已取消</translation>
    </message>
    <message>
        <source>the conversion was abandoned by its client</source>
        <translation>客户端已放弃此次转换</translation>
    </message>
    <message>
        <source>writing the output failed</source>
        <translation>写入输出文件失败</translation>
    </message>
    <message>
        <source>completing the output failed</source>
        <translation>完成输出文件失败</translation>
    </message>
    <message>
        <source>nothing could be decoded from %1: the file is damaged or not in the format its name says</source>
        <translation>无法从 %1 解码任何内容：文件已损坏，或格式与扩展名不符</translation>
    </message>
    <message>
        <source>the decoder %1 cannot read %2 (damaged, truncated or not in the format its name says)</source>
        <translation>解码器 %1 无法读取 %2（文件损坏、不完整，或格式与扩展名不符）</translation>
    </message>
    <message>
        <source>the decoder reports an unusable format for %1 (%2 Hz, %3 channels, %4 bits)</source>
        <translation>解码器报告 %1 的格式无法使用（%2 Hz，%3 声道，%4 位）</translation>
    </message>
    <message>
        <source>cannot create a temporary file in %1</source>
        <translation>无法在 %1 中创建临时文件</translation>
    </message>
    <message>
        <source>the temporary folder's path is too long: %1</source>
        <translation>临时文件夹的路径过长：%1</translation>
    </message>
    <message>
        <source>converting the input to the output's format failed: %1</source>
        <translation>将输入转换为输出格式失败：%1</translation>
    </message>
    <message>
        <source>no decoder plug-in is registered for wav</source>
        <translation>没有为 WAV 注册的解码插件</translation>
    </message>
    <message>
        <source>cannot open the output %1</source>
        <translation>无法打开输出文件 %1</translation>
    </message>
    <message>
        <source>the %1 cannot open %2: %3</source>
        <translation>%1 无法打开 %2：%3</translation>
    </message>
    <message>
        <source>the %1 cannot open %2</source>
        <translation>%1 无法打开 %2</translation>
    </message>
    <message>
        <source>the %1 gives no format for %2</source>
        <translation>%1 未给出 %2 的格式</translation>
    </message>
    <message>
        <source>the %1 cannot decode %2: %3</source>
        <translation>%1 无法解码 %2：%3</translation>
    </message>
    <message>
        <source>the %1 cannot decode %2</source>
        <translation>%1 无法解码 %2</translation>
    </message>
    <message>
        <source>the %1 failed on %2: %3</source>
        <translation>%1 处理 %2 时失败：%3</translation>
    </message>
    <message>
        <source>the %1 failed on %2</source>
        <translation>%1 处理 %2 时失败</translation>
    </message>
    <message>
        <source>the %1 made no progress on %2 for %3 s</source>
        <translation>%1 处理 %2 时 %3 秒无进展</translation>
    </message>
    <message>
        <source>the encoder made no progress on %1 for %2 s</source>
        <translation>编码器处理 %1 时 %2 秒无进展</translation>
    </message>
    <message>
        <source>the length of %1 cannot be found</source>
        <translation>无法确定 %1 的长度</translation>
    </message>
    <message>
        <source>the decoder %1 returned more PCM than asked for</source>
        <translation>解码器 %1 返回的 PCM 数据多于请求的数量</translation>
    </message>
    <message>
        <source>no decoder plug-in reads %1</source>
        <translation>没有能读取 %1 的解码插件</translation>
    </message>
    <message>
        <source>only %1 s of %2 s could be read: the rest of the file is damaged</source>
        <translation>%2 秒中只能读取 %1 秒：文件其余部分已损坏</translation>
    </message>
    <message>
        <source>no job was set</source>
        <translation>未设置任务</translation>
    </message>
    <message>
        <source>the song's loudness was not measured</source>
        <translation>未测得歌曲的响度</translation>
    </message>
    <message>
        <source>the output %1 is the input file itself; it is left untouched</source>
        <translation>输出文件 %1 就是输入文件本身；已保持原样</translation>
    </message>
    <message>
        <source>the output path %1 names no file</source>
        <translation>输出路径 %1 未指明文件</translation>
    </message>
    <message>
        <source>cannot write the output file %1 (%2): %3</source>
        <translation>无法写入输出文件 %1（%2）：%3</translation>
    </message>
    <message>
        <source>cannot create the output file %1: %2</source>
        <translation>无法创建输出文件 %1：%2</translation>
    </message>
    <message>
        <source>cannot create the output file %1</source>
        <translation>无法创建输出文件 %1</translation>
    </message>
    <message>
        <source>the output file is not open</source>
        <translation>输出文件未打开</translation>
    </message>
    <message>
        <source>cannot move the output into place at %1: %2</source>
        <translation>无法将输出文件移到 %1：%2</translation>
    </message>
    <message>
        <source>the job asks for an unsupported %1 format (%2)</source>
        <translation>任务要求的 %1 格式不受支持（%2）</translation>
    </message>
    <message>
        <source>the job asks for an unsupported %1 format</source>
        <translation>任务要求的 %1 格式不受支持</translation>
    </message>
    <message>
        <source>the %1 is not available (%2)</source>
        <translation>%1 不可用（%2）</translation>
    </message>
    <message>
        <source>the WAV output would exceed the 4 GiB a WAV file can describe</source>
        <translation>WAV 输出将超过 WAV 文件所能描述的 4 GiB</translation>
    </message>
</context>
<context>
    <name>pellmill::ui::Skin</name>
    <message>
        <source>audio batch converter</source>
        <translation>音频批量转换器</translation>
    </message>
    <message>
        <source>Songs</source>
        <translation>歌曲</translation>
    </message>
    <message>
        <source>URLs</source>
        <translation>网址</translation>
    </message>
    <message>
        <source>h:m:s</source>
        <translation>时:分:秒</translation>
    </message>
    <message>
        <source>Minimise</source>
        <translation>最小化</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Add files</source>
        <translation>添加文件</translation>
    </message>
    <message>
        <source>Search music</source>
        <translation>搜索音乐</translation>
    </message>
    <message>
        <source>Open song list</source>
        <translation>打开歌曲列表</translation>
    </message>
    <message>
        <source>Save song list</source>
        <translation>保存歌曲列表</translation>
    </message>
    <message>
        <source>Preferences</source>
        <translation>首选项</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>帮助</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>语言</translation>
    </message>
    <message>
        <source>Convert to WAV</source>
        <translation>转换为 WAV</translation>
    </message>
    <message>
        <source>Convert to MP3</source>
        <translation>转换为 MP3</translation>
    </message>
    <message>
        <source>Convert to RealAudio</source>
        <translation>转换为 RealAudio</translation>
    </message>
    <message>
        <source>Convert to WMA</source>
        <translation>转换为 WMA</translation>
    </message>
    <message>
        <source>Convert to DAC</source>
        <translation>转换为 DAC</translation>
    </message>
    <message>
        <source>Stop conversion</source>
        <translation>停止转换</translation>
    </message>
    <message>
        <source>Song list</source>
        <translation>歌曲列表</translation>
    </message>
    <message>
        <source>URL list</source>
        <translation>网址列表</translation>
    </message>
    <message>
        <source>Previous song</source>
        <translation>上一首</translation>
    </message>
    <message>
        <source>Play / Pause</source>
        <translation>播放 / 暂停</translation>
    </message>
    <message>
        <source>Next song</source>
        <translation>下一首</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>停止</translation>
    </message>
    <message>
        <source>Repeat list</source>
        <translation>循环播放列表</translation>
    </message>
    <message>
        <source>Sound on / off</source>
        <translation>声音开 / 关</translation>
    </message>
    <message>
        <source>Seek</source>
        <translation>播放位置</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>音量</translation>
    </message>
    <message>
        <source>Conversion progress</source>
        <translation>转换进度</translation>
    </message>
</context>
</TS>
