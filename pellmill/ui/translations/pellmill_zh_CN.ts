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
</context>
</TS>
