<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Tune</name>
    <message>
        <source>each driver needs a measurement</source>
        <translation>每个单元都需要一份测量数据</translation>
    </message>
    <message>
        <source>the range must span an octave that both drivers' measurements cover</source>
        <translation>范围必须至少跨越一个倍频程, 并且在两个单元的测量数据之内</translation>
    </message>
    <message>
        <source>a driver's measurement has no passband</source>
        <translation>有一个单元的测量数据没有通带</translation>
    </message>
</context>
<context>
    <name>EqFit</name>
    <message>
        <source>the target's slope must lie within -6..6 dB per octave</source>
        <translation>目标的斜率必须在每倍频程 -6..6 dB 之内</translation>
    </message>
    <message>
        <source>only %1 measurement points lie in the range (%2 are needed)</source>
        <translation>范围内只有 %1 个测量点 (至少需要 %2 个)</translation>
    </message>
    <message>
        <source>the deepest cut must lie within -20..0 dB</source>
        <translation>最大衰减必须在 -20..0 dB 之内</translation>
    </message>
    <message>
        <source>the highest boost must lie within 0..20 dB</source>
        <translation>最大提升必须在 0..20 dB 之内</translation>
    </message>
    <message>
        <source>the measurement has no usable range</source>
        <translation>测量没有可用的频率范围</translation>
    </message>
    <message>
        <source>the range holds no band frequency (20..20000 Hz)</source>
        <translation>范围内没有可用的频段频率 (20..20000 Hz)</translation>
    </message>
    <message>
        <source>the range must run from a lower to a higher positive frequency</source>
        <translation>范围必须从较低的正频率到较高的正频率</translation>
    </message>
    <message>
        <source>the target curve is empty</source>
        <translation>目标曲线为空</translation>
    </message>
    <message>
        <source>the target level is not a number</source>
        <translation>目标电平不是数字</translation>
    </message>
</context>
<context>
    <name>EqText</name>
    <message>
        <source>%1 peaking filters are switched on; a channel has %2 bands</source>
        <translation>开启了 %1 个峰值滤波器; 一个通道只有 %2 段</translation>
    </message>
    <message>
        <source>ON or OFF expected after the colon</source>
        <translation>冒号后面应为 ON 或 OFF</translation>
    </message>
    <message>
        <source>ON or OFF expected, found '%1'</source>
        <translation>应为 ON 或 OFF, 却是 '%1'</translation>
    </message>
    <message>
        <source>Q must be positive</source>
        <translation>Q 值必须为正数</translation>
    </message>
    <message>
        <source>a bandwidth of %1 octaves is too narrow (Q would be infinite)</source>
        <translation>%1 倍频程的带宽太窄 (Q 值会为无穷大)</translation>
    </message>
    <message>
        <source>a bandwidth of %1 octaves is too wide (Q would be 0)</source>
        <translation>%1 倍频程的带宽太宽 (Q 值会为 0)</translation>
    </message>
    <message>
        <source>a number is expected after %1</source>
        <translation>%1 后面应为数字</translation>
    </message>
    <message>
        <source>a number is expected after Preamp:</source>
        <translation>Preamp: 后面应为数字</translation>
    </message>
    <message>
        <source>a peaking filter needs Fc, Gain and Q</source>
        <translation>峰值滤波器需要 Fc、Gain 和 Q</translation>
    </message>
    <message>
        <source>band %1: the Q %2 is not a number a filter can have</source>
        <translation>第 %1 段: Q 值 %2 不是滤波器可用的数值</translation>
    </message>
    <message>
        <source>band %1: the boost %2 is not a number a filter can have</source>
        <translation>第 %1 段: 增益 %2 不是滤波器可用的数值</translation>
    </message>
    <message>
        <source>filter type %1 cannot be made with the speaker's bands (peaking filters only)</source>
        <translation>音箱的均衡段做不出滤波器类型 %1 (只支持峰值滤波器)</translation>
    </message>
    <message>
        <source>gain %1 dB is outside %2</source>
        <translation>增益 %1 dB 超出 %2</translation>
    </message>
    <message>
        <source>line %1: %2</source>
        <translation>第 %1 行: %2</translation>
    </message>
    <message>
        <source>no filter lines</source>
        <translation>没有滤波器行</translation>
    </message>
    <message>
        <source>not text (contains a NUL byte)</source>
        <translation>不是文本 (含有 NUL 字节)</translation>
    </message>
    <message>
        <source>preamp %1 dB is outside %2</source>
        <translation>前级增益 %1 dB 超出 %2</translation>
    </message>
    <message>
        <source>the bandwidth must be positive</source>
        <translation>带宽必须为正数</translation>
    </message>
    <message>
        <source>the frequency must be positive and finite</source>
        <translation>频率必须是有限的正数</translation>
    </message>
    <message>
        <source>unexpected '%1'</source>
        <translation>多余的 '%1'</translation>
    </message>
</context>
<context>
    <name>File</name>
    <message>
        <source>a folder, not a file</source>
        <translation>是文件夹, 不是文件</translation>
    </message>
    <message>
        <source>cannot be opened</source>
        <translation>无法打开</translation>
    </message>
    <message>
        <source>cannot be read</source>
        <translation>无法读取</translation>
    </message>
    <message>
        <source>cannot be read: %1</source>
        <translation>无法读取: %1</translation>
    </message>
    <message>
        <source>cannot be written</source>
        <translation>无法写入</translation>
    </message>
    <message>
        <source>cannot create a file beside the target</source>
        <translation>无法在目标旁边创建文件</translation>
    </message>
    <message>
        <source>larger than %1 MB</source>
        <translation>大于 %1 MB</translation>
    </message>
    <message>
        <source>larger than a parameter file can be</source>
        <translation>比参数文件应有的大小还大</translation>
    </message>
    <message>
        <source>not a regular file</source>
        <translation>不是普通文件</translation>
    </message>
</context>
<context>
    <name>Audio</name>
    <message>
        <source>there is no audio input device</source>
        <translation>没有任何音频输入设备</translation>
    </message>
    <message>
        <source>there is no audio output device</source>
        <translation>没有任何音频输出设备</translation>
    </message>
    <message>
        <source>no audio input named '%1' (monitor sources are not listed as inputs; record from a remap source of the monitor instead)</source>
        <translation>没有名为 '%1' 的音频输入 (监听源不作为输入列出; 请改用监听源的重映射源录音)</translation>
    </message>
    <message>
        <source>no audio input named '%1'</source>
        <translation>没有名为 '%1' 的音频输入</translation>
    </message>
    <message>
        <source>no audio output named '%1'</source>
        <translation>没有名为 '%1' 的音频输出</translation>
    </message>
    <message>
        <source>audio input name '%1' is ambiguous: it matches %2</source>
        <translation>音频输入名称 '%1' 不唯一: 它与 %2 都匹配</translation>
    </message>
    <message>
        <source>audio output name '%1' is ambiguous: it matches %2</source>
        <translation>音频输出名称 '%1' 不唯一: 它与 %2 都匹配</translation>
    </message>
    <message>
        <source>audio input '%1' takes no 48000 Hz stream of float, 32-bit or 16-bit samples</source>
        <translation>音频输入 '%1' 不支持 48000 Hz 的浮点、32 位或 16 位采样</translation>
    </message>
    <message>
        <source>audio input '%1' could not be opened</source>
        <translation>无法打开音频输入 '%1'</translation>
    </message>
    <message>
        <source>audio input '%1' has gone (stream error %2)</source>
        <translation>音频输入 '%1' 已消失 (流错误 %2)</translation>
    </message>
    <message>
        <source>audio input '%1' has gone</source>
        <translation>音频输入 '%1' 已消失</translation>
    </message>
    <message>
        <source>no audio from input '%1' for %2 ms; the audio server stalled or went away</source>
        <translation>音频输入 '%1' 已 %2 ms 没有声音; 音频服务器停顿或已退出</translation>
    </message>
    <message>
        <source>audio output '%1' takes no 48000 Hz stream of float, 32-bit or 16-bit samples</source>
        <translation>音频输出 '%1' 不支持 48000 Hz 的浮点、32 位或 16 位采样</translation>
    </message>
    <message>
        <source>audio output '%1' could not be opened</source>
        <translation>无法打开音频输出 '%1'</translation>
    </message>
    <message>
        <source>audio output '%1' has gone (stream error %2)</source>
        <translation>音频输出 '%1' 已消失 (流错误 %2)</translation>
    </message>
    <message>
        <source>audio output '%1' has gone</source>
        <translation>音频输出 '%1' 已消失</translation>
    </message>
    <message>
        <source>audio output '%1' took no samples for %2 ms; the audio server stalled or went away</source>
        <translation>音频输出 '%1' 已 %2 ms 没有取走采样; 音频服务器停顿或已退出</translation>
    </message>
</context>
<context>
    <name>Measure</name>
    <message>
        <source>the speaker did not switch the oscillator off</source>
        <translation>音箱没有关闭振荡器</translation>
    </message>
    <message>
        <source>no sound was recorded from the audio input '%1' within %2 s: nothing plays into it, or the sound's path delays it by more than the %3 s a measurement waits for</source>
        <translation>音频输入 '%1' 在 %2 秒内没有录到任何声音: 没有声音送入, 或声音路径的延迟超过测量等待的 %3 秒</translation>
    </message>
    <message>
        <source>the sound took %1 s from the audio output to the input, longer than the %2 s a measurement waits for</source>
        <translation>声音从音频输出到输入用了 %1 秒, 超过测量等待的 %2 秒</translation>
    </message>
    <message>
        <source>the audio input '%1' recorded the sweep itself, unchanged: no speaker is in the path from the audio output '%2'</source>
        <translation>音频输入 '%1' 录到的是未经改变的扫频信号本身: 从音频输出 '%2' 到输入的路径中没有音箱</translation>
    </message>
    <message>
        <source>expected '* tolerance T' (±T dB) or '* tolerance -B +A'</source>
        <translation>应为 '* tolerance T' (±T dB) 或 '* tolerance -B +A'</translation>
    </message>
    <message>
        <source>tolerance is not a number: '%1'</source>
        <translation>容差不是数字: '%1'</translation>
    </message>
    <message>
        <source>a single tolerance T means ±T dB and cannot be negative</source>
        <translation>单个容差 T 表示 ±T dB, 不能为负</translation>
    </message>
    <message>
        <source>the first tolerance is how far below the curve the band reaches ('-2')</source>
        <translation>第一个容差是限值带低于曲线多少 ('-2')</translation>
    </message>
    <message>
        <source>the second tolerance is how far above the curve the band reaches ('+4')</source>
        <translation>第二个容差是限值带高于曲线多少 ('+4')</translation>
    </message>
    <message>
        <source>expected '* polarity F C' with F a frequency in Hz and C a cosine within -1..1, found '%1'</source>
        <translation>应为 '* polarity F C', F 为频率 (Hz), C 为 -1..1 之间的余弦, 实际为 '%1'</translation>
    </message>
    <message>
        <source>a polarity reference of 0 at %1 Hz cannot tell which way the ways add</source>
        <translation>%1 Hz 处的极性参考为 0, 无法判断两路如何叠加</translation>
    </message>
    <message>
        <source>a second tolerance (the first is on line %1)</source>
        <translation>第二个容差 (第一个在第 %1 行)</translation>
    </message>
    <message>
        <source>a second normalize (the first is on line %1)</source>
        <translation>第二个归一化 (第一个在第 %1 行)</translation>
    </message>
    <message>
        <source>expected '* normalize F' with F a frequency in Hz, found '%1'</source>
        <translation>应为 '* normalize F', F 为频率 (Hz), 实际为 '%1'</translation>
    </message>
    <message>
        <source>a second polarity reference at %1 Hz (the first is on line %2)</source>
        <translation>%1 Hz 处的第二个极性参考 (第一个在第 %2 行)</translation>
    </message>
    <message>
        <source>expected a frequency and levels, found text '%1'</source>
        <translation>应为频率和电平, 实际为文字 '%1'</translation>
    </message>
    <message>
        <source>decimal comma? numbers need a decimal point: '%1'</source>
        <translation>小数逗号? 数字需要用小数点: '%1'</translation>
    </message>
    <message>
        <source>expected 'Hz dB' or 'Hz lower-dB upper-dB', found 1 field</source>
        <translation>应为 'Hz dB' 或 'Hz 下限-dB 上限-dB', 实际为 1 个字段</translation>
    </message>
    <message>
        <source>expected 'Hz dB' or 'Hz lower-dB upper-dB', found %1 fields</source>
        <translation>应为 'Hz dB' 或 'Hz 下限-dB 上限-dB', 实际为 %1 个字段</translation>
    </message>
    <message>
        <source>%1 columns where the lines before have %2</source>
        <translation>%1 列, 而前面的行有 %2 列</translation>
    </message>
    <message>
        <source>frequency is not a number: '%1'</source>
        <translation>频率不是数字: '%1'</translation>
    </message>
    <message>
        <source>lower limit is not a number: '%1'</source>
        <translation>下限不是数字: '%1'</translation>
    </message>
    <message>
        <source>upper limit is not a number: '%1'</source>
        <translation>上限不是数字: '%1'</translation>
    </message>
    <message>
        <source>level is not a number: '%1'</source>
        <translation>电平不是数字: '%1'</translation>
    </message>
    <message>
        <source>phase is not a number: '%1'</source>
        <translation>相位不是数字: '%1'</translation>
    </message>
    <message>
        <source>frequency %1 is not positive</source>
        <translation>频率 %1 不是正数</translation>
    </message>
    <message>
        <source>frequency %1 Hz is given twice</source>
        <translation>频率 %1 Hz 出现了两次</translation>
    </message>
    <message>
        <source>frequency %1 Hz is below the line before's %2 Hz (frequencies must rise)</source>
        <translation>频率 %1 Hz 低于上一行的 %2 Hz (频率必须递增)</translation>
    </message>
    <message>
        <source>a level is outside -300..300 dB</source>
        <translation>有电平超出 -300..300 dB</translation>
    </message>
    <message>
        <source>lower limit %1 dB is above the upper limit %2 dB</source>
        <translation>下限 %1 dB 高于上限 %2 dB</translation>
    </message>
    <message>
        <source>no data lines (frequency and levels)</source>
        <translation>没有数据行 (频率和电平)</translation>
    </message>
    <message>
        <source>a tolerance, but the data lines give lower and upper limits</source>
        <translation>给出了容差, 但数据行已给出下限和上限</translation>
    </message>
    <message>
        <source>normalize frequency %1 Hz is outside the limits' %2 Hz</source>
        <translation>归一化频率 %1 Hz 超出限值的 %2 Hz</translation>
    </message>
    <message>
        <source>polarity frequency %1 Hz is outside the limits' %2 Hz</source>
        <translation>极性频率 %1 Hz 超出限值的 %2 Hz</translation>
    </message>
    <message>
        <source>the measurement does not reach the normalize frequency %1 Hz</source>
        <translation>测量没有覆盖归一化频率 %1 Hz</translation>
    </message>
    <message>
        <source>no measured frequency lies inside the limits' %1 Hz</source>
        <translation>没有测量频率位于限值的 %1 Hz 之内</translation>
    </message>
    <message>
        <source>no polarity reference: no curve holds the levels of each way alone (limits made from the unit log's records have them)</source>
        <translation>没有极性参考: 没有曲线包含各路单独的电平 (由单元记录生成的限值才有)</translation>
    </message>
    <message>
        <source>no polarity reference: at no frequency do the ways add clearly in or out of phase in every unit</source>
        <translation>没有极性参考: 没有一个频率上所有单元的两路都明确同相或反相叠加</translation>
    </message>
    <message>
        <source>polarity reference at %1 from %2 units</source>
        <translation>极性参考位于 %1, 来自 %2 个单元</translation>
    </message>
    <message>
        <source>expected 'Hz dB' or 'Hz dB high-dB low-dB' at rising frequencies, found '%1'</source>
        <translation>应为频率递增的 'Hz dB' 或 'Hz dB 高音-dB 低音-dB', 实际为 '%1'</translation>
    </message>
    <message>
        <source>no measured curve</source>
        <translation>没有测量曲线</translation>
    </message>
    <message>
        <source>no curve to make limits from</source>
        <translation>没有可用于生成限值的曲线</translation>
    </message>
    <message>
        <source>mean ± k·σ needs at least two curves, found %1</source>
        <translation>平均值 ± k·σ 至少需要两条曲线, 实际为 %1 条</translation>
    </message>
    <message>
        <source>%1: no measured curve</source>
        <translation>%1: 没有测量曲线</translation>
    </message>
    <message>
        <source>the curves share no frequency range</source>
        <translation>这些曲线没有共同的频率范围</translation>
    </message>
    <message>
        <source>normalize frequency %1 Hz is outside the curves' common %2 Hz</source>
        <translation>归一化频率 %1 Hz 超出曲线共同的 %2 Hz</translation>
    </message>
    <message>
        <source>the limits hold no polarity reference: the ways' polarity is not checked</source>
        <translation>限值没有极性参考: 不检查两路的极性</translation>
    </message>
    <message>
        <source>the speaker did not take the frames that silence its %1 way</source>
        <translation>音箱没有接受使 %1 路静音的帧</translation>
    </message>
    <message>
        <source>the ways were not heard alone at %1 Hz</source>
        <translation>在 %1 Hz 没有单独测到各路</translation>
    </message>
    <message>
        <source>polarity: at %1 Hz the High and Low ways add with cos φ %2 where the golden unit's add with %3: one driver is wired backwards</source>
        <translation>极性: 在 %1 Hz 处 High 与 Low 两路以 cos φ %2 叠加, 而标准单元为 %3: 有一个喇叭接反了</translation>
    </message>
    <message>
        <source>the speaker did not take back its %1 way</source>
        <translation>音箱没有恢复其 %1 路</translation>
    </message>
    <message>
        <source>the audio input '%1' has no second channel for the loopback</source>
        <translation>音频输入 '%1' 没有用于回环的第二个声道</translation>
    </message>
    <message>
        <source>the recording was lost</source>
        <translation>录音已丢失</translation>
    </message>
    <message>
        <source>no sound was recorded from the audio input '%1'</source>
        <translation>音频输入 '%1' 没有录到任何声音</translation>
    </message>
    <message>
        <source>the recording clipped; lower the level</source>
        <translation>录音削波, 请降低电平</translation>
    </message>
    <message>
        <source>the loopback channel stayed silent</source>
        <translation>回环声道没有信号</translation>
    </message>
    <message>
        <source>the limits cover none of the frequencies the test measures at</source>
        <translation>限值没有覆盖测试所用的任何频率</translation>
    </message>
    <message>
        <source>%1 sweeps disagree by %2 dB or more at %3 Hz: the sound was interrupted or the room is noisy</source>
        <translation>%1 次扫频的结果在 %3 Hz 处相差 %2 dB 或更多: 声音曾中断, 或房间太吵</translation>
    </message>
    <message>
        <source>no tone was heard from the audio input '%1'</source>
        <translation>音频输入 '%1' 没有收到任何测试音</translation>
    </message>
    <message>
        <source>the audio input '%1' delivers no sound</source>
        <translation>音频输入 '%1' 没有送来任何声音</translation>
    </message>
    <message>
        <source>no steady tone above the noise at %1 after %2 tries</source>
        <translation>测了 %2 次, %1 仍没有高于噪声的稳定测试音</translation>
    </message>
    <message>
        <source>%1 Hz (below the noise)</source>
        <translation>%1 Hz (低于噪声)</translation>
    </message>
    <message>
        <source>%1 Hz (not steady)</source>
        <translation>%1 Hz (不稳定)</translation>
    </message>
    <message>
        <source>the speaker did not take the oscillator at %1 Hz</source>
        <translation>音箱未接受 %1 Hz 的振荡器设置</translation>
    </message>
</context>
<context>
    <name>Measurement</name>
    <message>
        <source>%1 numbers where the lines before have %2</source>
        <translation>有 %1 个数字, 而前面各行有 %2 个</translation>
    </message>
    <message>
        <source>a frequency is not a finite positive number</source>
        <translation>有一个频率不是有限的正数</translation>
    </message>
    <message>
        <source>decimal comma? '%1': numbers need a decimal point ('%2')</source>
        <translation>用了小数逗号? '%1': 数字须用小数点 ('%2')</translation>
    </message>
    <message>
        <source>expected frequency, level and optional phase, found %1 fields</source>
        <translation>应为频率、电平和可选的相位, 找到 %1 列</translation>
    </message>
    <message>
        <source>expected frequency, level and optional phase, found 1 field</source>
        <translation>应为频率、电平和可选的相位, 只找到 1 列</translation>
    </message>
    <message>
        <source>frequency %1 is given twice (also on line %2)</source>
        <translation>频率 %1 重复出现 (第 %2 行也有)</translation>
    </message>
    <message>
        <source>frequency %1 is not positive</source>
        <translation>频率 %1 不是正数</translation>
    </message>
    <message>
        <source>frequency is not a number: '%1'</source>
        <translation>频率不是数字: '%1'</translation>
    </message>
    <message>
        <source>level %1 dB is outside %2..%3 dB</source>
        <translation>电平 %1 dB 超出 %2..%3 dB</translation>
    </message>
    <message>
        <source>level is not a number: '%1'</source>
        <translation>电平不是数字: '%1'</translation>
    </message>
    <message>
        <source>line %1: %2</source>
        <translation>第 %1 行: %2</translation>
    </message>
    <message>
        <source>no data lines</source>
        <translation>没有数据行</translation>
    </message>
    <message>
        <source>not text (contains a NUL byte)</source>
        <translation>不是文本 (含有 NUL 字节)</translation>
    </message>
    <message>
        <source>only one data line; at least two are needed</source>
        <translation>只有一行数据; 至少需要两行</translation>
    </message>
    <message>
        <source>phase is not a number: '%1'</source>
        <translation>相位不是数字: '%1'</translation>
    </message>
    <message>
        <source>the response at %1 Hz is not a finite number</source>
        <translation>%1 Hz 处的响应不是有限的数</translation>
    </message>
</context>
<context>
    <name>Ranges</name>
    <message>
        <source>2, 7..10, 15, 20..23 (filter type codes)</source>
        <translation>2, 7..10, 15, 20..23 (滤波器类型代码)</translation>
    </message>
    <message>
        <source>Mode %1: %2 %3%4 (allowed %5)</source>
        <translation>Mode %1: %2 %3%4 (允许 %5)</translation>
    </message>
</context>
<context>
    <name>SystemError</name>
    <message>
        <source>a part of the path is not a folder</source>
        <translation>路径中有一部分不是文件夹</translation>
    </message>
    <message>
        <source>input/output error</source>
        <translation>输入/输出错误</translation>
    </message>
    <message>
        <source>is a folder</source>
        <translation>是一个文件夹</translation>
    </message>
    <message>
        <source>no space left on the disk</source>
        <translation>磁盘空间不足</translation>
    </message>
    <message>
        <source>no such file or folder</source>
        <translation>没有那个文件或文件夹</translation>
    </message>
    <message>
        <source>permission denied</source>
        <translation>权限不够</translation>
    </message>
    <message>
        <source>the disk is read-only</source>
        <translation>磁盘为只读</translation>
    </message>
    <message>
        <source>the disk quota is used up</source>
        <translation>磁盘配额已用完</translation>
    </message>
    <message>
        <source>the file is too large</source>
        <translation>文件过大</translation>
    </message>
    <message>
        <source>the name is too long</source>
        <translation>文件名过长</translation>
    </message>
    <message>
        <source>too many symbolic links</source>
        <translation>符号链接层数过多</translation>
    </message>
</context>
<context>
    <name>UnitLog</name>
    <message>
        <source> (nor kept in %1: %2)</source>
        <translation> (也未能暂存到 %1: %2)</translation>
    </message>
    <message>
        <source>a statement failed without a reason</source>
        <translation>一条语句执行失败, 未给出原因</translation>
    </message>
    <message>
        <source>a transaction could not be committed</source>
        <translation>无法提交事务</translation>
    </message>
    <message>
        <source>a transaction could not be started</source>
        <translation>无法开始事务</translation>
    </message>
    <message>
        <source>cannot connect to %1: %2</source>
        <translation>无法连接到 %1: %2</translation>
    </message>
    <message>
        <source>it is a folder, not a file</source>
        <translation>这是文件夹, 不是文件</translation>
    </message>
    <message>
        <source>its table 'units' has other columns than a unit log's (no %1)</source>
        <translation>其表 'units' 的列与单元记录不符 (缺少 %1)</translation>
    </message>
    <message>
        <source>no permission to write it</source>
        <translation>没有写入权限</translation>
    </message>
    <message>
        <source>no reason given</source>
        <translation>未给出原因</translation>
    </message>
    <message>
        <source>no time was left to try it after the records before it</source>
        <translation>处理之前的记录后已没有时间再尝试</translation>
    </message>
    <message>
        <source>the PostgreSQL driver of Qt SQL is not installed</source>
        <translation>未安装 Qt SQL 的 PostgreSQL 驱动</translation>
    </message>
    <message>
        <source>the SQLite driver of Qt SQL is not installed</source>
        <translation>未安装 Qt SQL 的 SQLite 驱动</translation>
    </message>
    <message>
        <source>the connection to the server was lost: %1</source>
        <translation>与服务器的连接已断开: %1</translation>
    </message>
    <message>
        <source>the database file cannot be written (read-only)</source>
        <translation>数据库文件无法写入 (只读)</translation>
    </message>
    <message>
        <source>the database file is damaged</source>
        <translation>数据库文件已损坏</translation>
    </message>
    <message>
        <source>the database is locked by another program (gave up after %1)</source>
        <translation>数据库被另一个程序锁定 (等待 %1 后放弃)</translation>
    </message>
    <message>
        <source>the disk is full</source>
        <translation>磁盘已满</translation>
    </message>
    <message>
        <source>the file cannot be opened</source>
        <translation>无法打开该文件</translation>
    </message>
    <message>
        <source>the file is not an SQLite database</source>
        <translation>该文件不是 SQLite 数据库</translation>
    </message>
    <message>
        <source>the folder %1 does not exist</source>
        <translation>文件夹 %1 不存在</translation>
    </message>
    <message>
        <source>the log URL is not of the form postgresql://user@host[:port]/dbname</source>
        <translation>记录地址的格式应为 postgresql://用户@主机[:端口]/数据库名</translation>
    </message>
    <message>
        <source>the password in the log URL was ignored; give it in PGPASSWORD or ~/.pgpass</source>
        <translation>记录地址中的密码已被忽略; 请用 PGPASSWORD 或 ~/.pgpass 提供密码</translation>
    </message>
    <message>
        <source>the record could not be prepared</source>
        <translation>无法准备该记录</translation>
    </message>
    <message>
        <source>the records could not be asked for</source>
        <translation>无法查询记录</translation>
    </message>
    <message>
        <source>the server did not answer within %1 s</source>
        <translation>服务器在 %1 秒内没有应答</translation>
    </message>
    <message>
        <source>the server took longer than %1 to answer</source>
        <translation>服务器超过 %1 仍未应答</translation>
    </message>
    <message>
        <source>the table 'units' cannot be read</source>
        <translation>无法读取表 'units'</translation>
    </message>
    <message>
        <source>the table 'units' is locked by another session (gave up after %1)</source>
        <translation>表 'units' 被另一个会话锁定 (等待 %1 后放弃)</translation>
    </message>
    <message>
        <source>unit log: %1: %2; the record of this unit was not saved</source>
        <translation>单元记录: %1: %2; 本单元的记录未能保存</translation>
    </message>
    <message>
        <source>unit log: %1: %2; the record was kept in %3 and goes to the log with the next record that reaches it</source>
        <translation>单元记录: %1: %2; 记录已暂存在 %3, 下一条记录成功写入时一并补写</translation>
    </message>
</context>
</TS>
