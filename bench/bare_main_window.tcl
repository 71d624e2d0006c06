# The main window as a bare wish script builds it: the same widgets, texts
# and fonts as KlineDesk's main window in Chinese, without anything else. The
# floor against which the program's cold start is measured
# (bench/cold_start.py). Prints "mapped" once the window is mapped.
#
# Usage: wish bench/bare_main_window.tcl [FAMILY]
set family [expr {$argc > 0 ? [lindex $argv 0] : "DejaVu Sans"}]
set bg #f5f5f5
wm withdraw .
toplevel .main -bg $bg
wm title .main "K线下载分析工具"
wm geometry .main 330x580
wm resizable .main 0 0
frame .main.head -bg $bg
pack .main.head -fill x -pady {20 15}
label .main.head.title -text "K线下载分析工具" -font [list $family 14 bold] -fg #4a6fa5 -bg $bg
pack .main.head.title
label .main.prompt -text "请输入参数开始分析" -font [list $family 9] -fg #6c757d -bg $bg
pack .main.prompt
frame .main.content -bg $bg
pack .main.content -fill both -expand 1 -padx 30 -pady 10
set n 0
proc entry_row {text value} {
  global family bg n
  incr n
  set row .main.content.row$n
  frame $row -bg $bg
  pack $row -fill x -pady 5
  label $row.label -text $text -font [list $family 10] -fg #333333 -bg $bg -anchor w
  pack $row.label -fill x
  set ::value$n $value
  entry $row.entry -textvariable ::value$n -font [list $family 10] -relief solid -bd 1 \
      -highlightthickness 1 -highlightcolor #4a6fa5 -highlightbackground #6c757d
  pack $row.entry -fill x -pady 2 -ipady 5
}
proc choice_row {text a b} {
  global family bg n
  incr n
  set label .main.content.label$n
  label $label -text $text -font [list $family 10] -fg #333333 -bg $bg -anchor w
  pack $label -fill x -pady {10 5}
  set row .main.content.choice$n
  frame $row -bg $bg
  pack $row -fill x
  radiobutton $row.a -text $a -variable ::choice$n -value 0 -font [list $family 10]
  radiobutton $row.b -text $b -variable ::choice$n -value 1 -font [list $family 10]
  pack $row.a $row.b -side left -padx 5
  set ::choice$n 0
}
entry_row "交易对ID (如BTC,ETH等):" BTC
choice_row "交易对类型:" "现货(USDT)" "永续合约(USDT-SWAP)"
entry_row "时间周期 (如15m,1H,1D等):" 15m
entry_row "数据条数 (如100,200等):" 100
choice_row "是否AI分析数据:" "是" "否"
frame .main.buttons -bg $bg
pack .main.buttons -side bottom -before .main.content -fill x -padx 30 -pady 20
foreach {name text colour side} {settings "⚙ 设置" #6c757d left confirm "确认" #4a6fa5 right
                                 cancel "取消" #6c757d right} {
  button .main.buttons.$name -text $text -font [list $family 10] -bg $colour -fg white \
      -relief flat -bd 0 -padx 15 -pady 5 -highlightthickness 2
  pack .main.buttons.$name -side $side -padx 5
}
bind .main <Map> {puts mapped; flush stdout; bind .main <Map> {}}
